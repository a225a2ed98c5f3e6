// pelorin-cli's read-back commands (info, verify) and what `flash --verify`
// shares with them.
#ifndef PELORIN_CLI_READBACK_COMMAND_H_
#define PELORIN_CLI_READBACK_COMMAND_H_

#include "isp/readback.h"

namespace pelorin::cli {

// Prints a comparison's lines, or the reason it could not be made on
// standard error; true for "verify ok".
bool PrintVerifyOutcome(const isp::VerifyOutcome& outcome);

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_READBACK_COMMAND_H_
