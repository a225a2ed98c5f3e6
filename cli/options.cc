#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/help.h"
#include "cli/json_report.h"

namespace pelorin::cli {
namespace {

constexpr Option kCommon[] = {
    {"help", 'h', nullptr, "show this command's help"},
    {"quiet", 'q', nullptr, "no progress on standard error"},
    {"verbose", 'v', nullptr, "each step on standard error as it runs, with its time"},
};

// getopt_long's value for the option at `index` of the full list; short
// options come back as their own character.
constexpr int kLongValueBase = 256;

// Edits (insert, delete, change, swap of two neighbours) from `a` to `b`.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The options of `command` and the common ones, in help order.
std::vector<Option> AllOptions(const Command& command) {
  std::vector<Option> all(command.options.begin(), command.options.end());
  all.insert(all.end(), kCommonOptions.begin(), kCommonOptions.end());
  return all;
}

std::vector<std::string> LongNames(const std::vector<Option>& options) {
  std::vector<std::string> names;
  for (const Option& option : options) names.push_back(option.name);
  return names;
}

int Mistake(const Command& command, const std::string& text) {
  std::fprintf(stderr, "pelorin-cli: %s\n", text.c_str());
  JsonReportReason(text);
  PrintCommandUsage(command);
  return kExitUsage;
}

// "unknown option 'TYPED' for NAME", with the nearest long option when one
// is close to `name_typed` (TYPED without its dashes and value).
int UnknownOption(const Command& command, const std::vector<Option>& options,
                  const std::string& typed, const std::string& name_typed) {
  std::string text = "unknown option '" + typed + "' for " + command.name;
  const std::string nearest = NearestName(name_typed, LongNames(options));
  if (!nearest.empty()) text += "; did you mean --" + nearest + "?";
  return Mistake(command, text);
}

// The long options that begin with `typed`.
std::vector<std::string> Beginning(const std::vector<Option>& options, const std::string& typed) {
  std::vector<std::string> found;
  for (const Option& option : options) {
    if (std::string_view(option.name).starts_with(typed)) found.push_back(option.name);
  }
  return found;
}

std::string CountText(int count) {
  static const char* const kWords[] = {"no", "one", "two", "three", "four"};
  return count >= 0 && count < 5 ? kWords[count] : std::to_string(count);
}

}  // namespace

const std::span<const Option> kCommonOptions(kCommon);

std::string NearestName(const std::string& typed, const std::vector<std::string>& candidates) {
  std::string best;
  std::size_t best_distance = 0;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = EditDistance(typed, candidate);
    if (best.empty() || distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  // Near enough: at most two edits, and fewer than half of what was typed.
  if (best.empty() || best_distance > 2 || best_distance * 2 >= typed.size()) return "";
  return best;
}

std::optional<int> ParseArguments(const Command& command, std::span<char* const> args,
                                  Arguments* parsed) {
  const std::vector<Option> options = AllOptions(command);
  std::string short_options = ":";  // ':' first: a missing value comes back as ':'
  std::vector<struct option> long_options;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const Option& option = options[i];
    const int has_arg = option.value != nullptr ? required_argument : no_argument;
    long_options.push_back({option.name, has_arg, nullptr, kLongValueBase + static_cast<int>(i)});
    if (option.short_name != 0) {
      short_options += option.short_name;
      if (option.value != nullptr) short_options += ':';
    }
  }
  long_options.push_back({nullptr, 0, nullptr, 0});

  // "-verify": one dash before a long option's name.
  for (char* arg : args) {
    if (std::strcmp(arg, "--") == 0) break;
    const std::string text = arg;
    if (text.size() > 2 && text[0] == '-' && text[1] != '-') {
      const std::string name = text.substr(1, text.find('=') - 1);
      for (const Option& option : options) {
        if (name == option.name) {
          return Mistake(command, "unknown option '" + text + "' for " + command.name +
                                      "; did you mean --" + name + "?");
        }
      }
    }
  }

  std::vector<char*> argv = {const_cast<char*>(command.name)};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;
  optind = 0;  // glibc: start afresh
  opterr = 0;  // the mistakes are named below
  for (;;) {
    const int c =
        getopt_long(argc, argv.data(), short_options.c_str(), long_options.data(), nullptr);
    if (c == -1) break;
    if (c == '?' || c == ':') {
      const std::string typed = argv[optind - 1] != nullptr ? argv[optind - 1] : "";
      if (c == ':' || optopt >= kLongValueBase) {
        const Option& option =
            optopt >= kLongValueBase
                ? options[optopt - kLongValueBase]
                : *std::find_if(options.begin(), options.end(),
                                [](const Option& o) { return o.short_name == optopt; });
        if (c == ':') {
          return Mistake(command, std::string("option '--") + option.name + "' for " +
                                      command.name + " needs a value (" + option.value + ")");
        }
        return Mistake(command, std::string("option '--") + option.name + "' for " + command.name +
                                    " takes no value");
      }
      if (optopt != 0) {
        return UnknownOption(command, options, std::string("-") + static_cast<char>(optopt),
                             std::string(1, static_cast<char>(optopt)));
      }
      // A long option: unknown, or the beginning of more than one.
      const std::string name = typed.substr(2, typed.find('=') - 2);
      const std::vector<std::string> begun = Beginning(options, name);
      if (begun.size() > 1) {
        std::string text = "option '--" + name + "' for " + command.name + " is ambiguous:";
        for (std::size_t i = 0; i < begun.size(); ++i) {
          text += std::string(i == 0 ? " --" : ", --") + begun[i];
        }
        return Mistake(command, text);
      }
      return UnknownOption(command, options, typed.substr(0, typed.find('=')), name);
    }
    const Option& option = c >= kLongValueBase
                               ? options[c - kLongValueBase]
                               : *std::find_if(options.begin(), options.end(),
                                               [c](const Option& o) { return o.short_name == c; });
    parsed->Add(option.name, optarg != nullptr ? optarg : "");
  }
  for (int i = optind; i < argc; ++i) parsed->operands.emplace_back(argv[i]);

  if (parsed->Has("help")) {
    PrintCommandHelp(command, stdout);
    return kExitOk;
  }
  const int count = static_cast<int>(parsed->operands.size());
  if (count < command.min_operands) {
    PrintCommandUsage(command);
    return kExitUsage;
  }
  if (count > command.max_operands) {
    return Mistake(command, std::string(command.name) + " takes " +
                                CountText(command.max_operands) + " argument" +
                                (command.max_operands == 1 ? "" : "s") + ", not '" +
                                parsed->operands[command.max_operands] + "'");
  }
  return std::nullopt;
}

}  // namespace pelorin::cli
