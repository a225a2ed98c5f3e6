#include "cli/platform_texts.h"

namespace pelorin::cli {

std::string StopName(int signal_number) {
  // The numbers the console's events are given (isp/win32/stop_signals.cc).
  switch (signal_number) {
    case 1:
      return "the console closing";
    case 2:
      return "Ctrl+C";
    case 15:
      return "Ctrl+Break";
  }
  return "event " + std::to_string(signal_number);
}

const char* BoardHelp() {
  return "The board: its FTDI adapter through FTDI's D2XX driver (ftd2xx.dll); its serial\n"
         "line is the COM port Device Manager shows under \"Ports (COM & LPT)\".\n"
         "With more than one FTDI adapter plugged in, PELORIN_ADAPTER=serial:XXXX picks\n"
         "the board's (see adapters); without it none is touched.\n"
         "Exit status: 0 success, 1 programming failed (the board was not written as\n"
         "asked), 2 file or usage error (the board was not touched) or standard output\n"
         "not written, 130 after Ctrl+C, 143 after Ctrl+Break: the command stops at its\n"
         "next burst and releases the board first; a second one ends it at once.\n";
}

const char* NoAdapterListed() {
  return "no FTDI adapter is plugged in (FTDI's driver lists none): check the board's cable "
         "(another cable or USB port), and in Device Manager (Win+X, Device Manager) that it "
         "shows under \"Universal Serial Bus controllers\" as \"USB Serial Converter\"; if it "
         "shows with a warning sign, install FTDI's D2XX driver (ftdichip.com)";
}

const char* ManualReference() {
  return "pelorin-cli --version prints the version. See README.txt beside pelorin-cli.exe.\n";
}

}  // namespace pelorin::cli
