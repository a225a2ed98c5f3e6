// pelorin-cli adapters [--json]: the FTDI adapters on the bus, one a line
// (or one JSON array), with what picks each one through PELORIN_ADAPTER.
#ifndef PELORIN_CLI_ADAPTERS_COMMAND_H_
#define PELORIN_CLI_ADAPTERS_COMMAND_H_

#include <string>
#include <vector>

#include "cli/command.h"
#include "usb/adapter_list.h"

namespace pelorin::cli {

// "usb:001/002 0403:6001 serial:PL4R7N01 tty:/dev/ttyUSB0 open:yes FTDI FT232R USB UART":
// the choices that pick it first, the free texts last; "-" for what it lacks.
std::string AdapterLine(const usb::AdapterInfo& adapter);
// One JSON array of objects, one per adapter.
std::string AdaptersJson(const std::vector<usb::AdapterInfo>& adapters);

// 0 when it listed at least one adapter; 1 (with the reason on standard
// error) when none is plugged in; 2 for a usage error.
int RunAdapters(const Arguments& args);

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_ADAPTERS_COMMAND_H_
