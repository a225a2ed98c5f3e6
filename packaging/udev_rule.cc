// Writes the udev rule that lets the user at the machine open the board's USB
// adapter and its serial port without root: for each chip id the adapter
// layer looks for (usb/ftdi_backend.h), one line for the USB device and one
// for the tty its serial driver makes, so that the rule and the layer never
// disagree. Run at build time; the file is installed as
// lib/udev/rules.d/60-pelorin.rules.
//   pelorin-udev-rule OUT
//
// TAG+="uaccess" asks logind to give the user of the active local session an
// access list entry on the adapter's /dev/bus/usb/BBB/DDD node and on its
// /dev/ttyUSBn, whose parent USB device carries the ids (ATTRS). systemd's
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
               "# on /dev/bus/usb/BBB/DDD and on its serial port /dev/ttyUSBn, so neither\n"
               "# programming nor the terminal needs the dialout group. No mode or group is\n"
               "# changed.\n");
  for (int product : pelorin::usb::kFtdiProductIds) {
    // sysfs spells the ids as four lower-case hex digits.
    std::fprintf(out,
                 "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"%04x\", "
                 "ATTR{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
                 static_cast<unsigned>(pelorin::usb::kFtdiVendorId),
                 static_cast<unsigned>(product));
    std::fprintf(out,
                 "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\", "
                 "TAG+=\"uaccess\"\n",
                 static_cast<unsigned>(pelorin::usb::kFtdiVendorId),
                 static_cast<unsigned>(product));
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
