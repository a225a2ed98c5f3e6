/*
 * Supplies the POSIX wording for stops, the board and the manual. Apart from the stop's name,
 * which is built per call, the texts are string literals that live as long as the program and must
 * not be freed.
 */
#include "cli/platform_texts.h"

namespace pelorin::cli {

std::string StopName(int signal_number) {
  // The numbers the exit statuses (128 + N) use.
  switch (signal_number) {
    case 1:
      return "SIGHUP";
    case 2:
      return "SIGINT";
    case 15:
      return "SIGTERM";
  }
  // A number without a name here still gives a usable text: 3 becomes "signal 3".
  return "signal " + std::to_string(signal_number);
}

const char* BoardHelp() {
  return "The board: PELORIN_BOARD unset uses the real adapter (USB, FTDI);\n"
         "PELORIN_BOARD=virtual or virtual:DIR[,option...] uses the virtual board.\n"
         "With more than one FTDI adapter plugged in, PELORIN_ADAPTER=serial:XXXX or\n"
         "usb:BBB/DDD picks the board's (see adapters); without it none is touched.\n"
         "Exit status: 0 success, 1 programming failed (the board was not written as\n"
         "asked), 2 file or usage error (the board was not touched) or standard output\n"
         "not written, 128 + N after signal N (130 for Ctrl+C): the command stops at its\n"
         "next burst and releases the board first; a second signal ends it at once.\n";
}

// Has no newline at its end, unlike the two help texts, which end their own lines.
const char* NoAdapterListed() {
  return "no FTDI adapter is plugged in (none found on the USB bus): check the board's cable "
         "(another cable or USB port), or try the virtual board with PELORIN_BOARD=virtual";
}

const char* ManualReference() {
  return "pelorin-cli --version prints the version. See pelorin-cli(1).\n";
}

}  // namespace pelorin::cli
