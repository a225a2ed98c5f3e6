// The command line's hint for an adapter that could not be opened.
//
// The error box keeps the adapter layer's text ("FT_Open - Device not
// found..."), which cannot tell a missing board from one this user may not
// open or from several adapters of which none was chosen; pelorin-cli asks
// the real adapter's backend why its last open failed and prints one more
// line on standard error (usb::OpenFailureText). Pure text: it never touches
// the adapter.
#ifndef PELORIN_CLI_ADAPTER_HINT_H_
#define PELORIN_CLI_ADAPTER_HINT_H_

#include <string>

#include "usb/adapter_list.h"

namespace pelorin::cli {

using usb::kUdevRuleName;

// The hint line (no newline) for `failure`; empty when there is nothing to
// add to the error boxes.
std::string AdapterHint(const usb::OpenFailure& failure);

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_ADAPTER_HINT_H_
