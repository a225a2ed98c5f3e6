// pelorin-cli's help texts: the general help over the table of commands and
// each command's own help, wrapped for a terminal of kHelpWidth columns.
#ifndef PELORIN_CLI_HELP_H_
#define PELORIN_CLI_HELP_H_

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace pelorin::cli {

// Help lines fit a terminal of this width.
inline constexpr std::size_t kHelpWidth = 80;

// `text` in lines of at most `width` characters, broken at blanks outside
// quotes (a quoted text such as "  ok  " stays whole); a '\n' counts as a
// blank.
std::vector<std::string> Wrapped(std::string_view text, std::size_t width);

// "usage: pelorin-cli COMMAND [ARGS]", with where the commands are listed.
void PrintUsageLine(std::FILE* out);

// The general help: every command of `commands` with its summary.
void PrintUsage(std::span<const Command* const> commands, std::FILE* out);

// One command's help: its usage line, what it does and prints, its options.
void PrintCommandHelp(const Command& command, std::FILE* out);

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_HELP_H_
