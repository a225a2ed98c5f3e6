// The option parser of pelorin-cli's commands, on getopt_long.
//
// Options may stand before or after the operands, "--" ends them, a long
// option may be shortened to any unique beginning ("--verif"). Every command
// takes the common options as well (-h/--help, -q/--quiet, -v/--verbose).
// A mistake is named on standard error, with the closest option or command
// when one is near ("unknown option '--verfy' for flash; did you mean
// --verify?"), followed by the command's usage line.
#ifndef PELORIN_CLI_OPTIONS_H_
#define PELORIN_CLI_OPTIONS_H_

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/command.h"

namespace pelorin::cli {

// The options every command takes, after its own.
extern const std::span<const Option> kCommonOptions;

// Reads `args` (what follows the command's name) into `*parsed`. Returns
// nothing when the command is to run; otherwise the exit status after the
// parser has done what was asked: the command's help printed (kExitOk), or
// a mistake named (kExitUsage).
std::optional<int> ParseArguments(const Command& command, std::span<char* const> args,
                                  Arguments* parsed);

// The candidate nearest to `typed` (by edits, a beginning counting as near),
// or empty when none is close enough to be what was meant.
std::string NearestName(const std::string& typed, const std::vector<std::string>& candidates);

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_OPTIONS_H_
