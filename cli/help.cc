#include "cli/help.h"

#include "cli/options.h"
#include "cli/platform_texts.h"

namespace pelorin::cli {
namespace {

constexpr int kHelpHeadWidth = 28;  // "  " + this, then one space before the text

// `head` and `lines` as a two-column block: the head alone on its line when
// it is wider than its column.
void PrintBlock(std::string head, const std::vector<std::string>& lines, std::FILE* out) {
  if (head.size() > static_cast<std::size_t>(kHelpHeadWidth)) {
    std::fprintf(out, "  %s\n", head.c_str());
    head.clear();
  }
  for (const std::string& line : lines) {
    std::fprintf(out, "  %-*s %s\n", kHelpHeadWidth, head.c_str(), line.c_str());
    head.clear();
  }
  if (!head.empty()) std::fprintf(out, "  %s\n", head.c_str());
}

constexpr std::size_t kTextWidth = kHelpWidth - 3 - kHelpHeadWidth;

}  // namespace

std::vector<std::string> Wrapped(std::string_view text, std::size_t width) {
  std::vector<std::string> words(1);
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ' ' || c == '\n')) {
      if (!words.back().empty()) words.emplace_back();
    } else {
      words.back() += c;
    }
  }
  std::vector<std::string> lines;
  for (const std::string& word : words) {
    if (word.empty()) continue;
    if (!lines.empty() && lines.back().size() + 1 + word.size() <= width) {
      lines.back() += ' ' + word;
    } else {
      lines.push_back(word);
    }
  }
  return lines;
}

void PrintUsageLine(std::FILE* out) {
  std::fprintf(out, "usage: pelorin-cli COMMAND [ARGS] (pelorin-cli help lists the commands)\n");
}

void PrintUsage(std::span<const Command* const> commands, std::FILE* out) {
  std::fprintf(out,
               "usage: pelorin-cli COMMAND [ARGS]\n"
               "\n"
               "commands:\n");
  for (const Command* command : commands) {
    std::vector<std::string> lines = Wrapped(command->summary, kTextWidth);
    for (std::string& line : Wrapped(command->prints, kTextWidth)) lines.push_back(line);
    PrintBlock(std::string(command->name) + " " + command->args, lines, out);
  }
  std::fprintf(out,
               "\n"
               "Every command takes -h/--help (its own help, as \"help COMMAND\" prints it),\n"
               "-q/--quiet (no progress on standard error) and -v/--verbose (each adapter\n"
               "write with its purpose and time), before or after its name; \"--\" ends the\n"
               "options.\n"
               "Error boxes (a failed adapter call, a broken HEX file) are printed on standard\n"
               "error, one a line, and every failure ends with a line that says why.\n"
               "%s%s",
               BoardHelp(), ManualReference());
}

void PrintCommandHelp(const Command& command, std::FILE* out) {
  std::fprintf(out, "usage: pelorin-cli %s%s%s\n\n", command.name, *command.args ? " " : "",
               command.args);
  for (const std::string& line : Wrapped(command.summary, kHelpWidth - 2)) {
    std::fprintf(out, "%s\n", line.c_str());
  }
  for (const std::string& line : Wrapped(command.prints, kHelpWidth - 2)) {
    std::fprintf(out, "%s\n", line.c_str());
  }
  std::fprintf(out, "\noptions:\n");
  auto print_options = [out](std::span<const Option> options) {
    for (const Option& option : options) {
      std::string head = option.short_name != 0 ? std::string("-") + option.short_name + ", "
                                                : std::string("    ");
      head += std::string("--") + option.name;
      if (option.value != nullptr) head += std::string("=") + option.value;
      PrintBlock(head, Wrapped(option.help, kTextWidth), out);
    }
  };
  print_options(command.options);
  print_options(kCommonOptions);
  if (command.other_form != nullptr) {
    std::fprintf(out, "\n");
    PrintCommandHelp(*command.other_form, out);
  }
}

}  // namespace pelorin::cli
