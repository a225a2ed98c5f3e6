// The command line's words that belong to its platform: what a stop is
// called, the help's paragraph on the board, where the manual is
// (posix/platform_texts.cc: signals, the virtual board, pelorin-cli(1);
// win32/platform_texts.cc: Ctrl+C and Ctrl+Break, FTDI's driver and the COM
// port, README.txt).
#ifndef PELORIN_CLI_PLATFORM_TEXTS_H_
#define PELORIN_CLI_PLATFORM_TEXTS_H_

#include <string>

namespace pelorin::cli {

// "stopped by " + this, for the stop `signal_number` (isp/stop_signals.h).
std::string StopName(int signal_number);
// The help's lines on the board, its choice and the exit status after a stop.
const char* BoardHelp();
// What `adapters` says when it lists none.
const char* NoAdapterListed();
// The help's last line.
const char* ManualReference();

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_PLATFORM_TEXTS_H_
