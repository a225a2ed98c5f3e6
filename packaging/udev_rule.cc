// Writes the udev rule that lets the user at the machine open the board's USB
// adapter without root: one line for each chip id the adapter layer looks for
// (usb/ftdi_backend.h), so that the rule and the layer never disagree. Run at
// build time; the file is installed as lib/udev/rules.d/60-pelorin.rules.
//   pelorin-udev-rule OUT
//
// TAG+="uaccess" asks logind to give the user of the active local session an
// access list entry on the adapter's /dev/bus/usb/BBB/DDD node. systemd's
// 73-seat-late.rules acts on the tag, so the rule's number must sort before
// 73. The rule sets no MODE, GROUP or OWNER: the node keeps udev's default
// (root, 0664) for everyone else.
#include <cstdio>

#include "usb/ftdi_backend.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 1;
  std::fprintf(out,
               "# The Pelorin board's FTDI USB adapter: the user at the machine (the active\n"
               "# local session) may open it, through an access list entry that logind sets\n"
               "# on /dev/bus/usb/BBB/DDD. No mode or group is changed. The board's serial\n"
               "# port (/dev/ttyUSBn) is the dialout group's, as for every USB serial adapter.\n");
  for (int product : pelorin::usb::kFtdiProductIds) {
    // sysfs spells the ids as four lower-case hex digits.
    std::fprintf(out,
                 "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"%04x\", "
                 "ATTR{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
                 static_cast<unsigned>(pelorin::usb::kFtdiVendorId),
                 static_cast<unsigned>(product));
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
