// pelorin-cli: the window's commands for scripts, over the same core.
//
// This file holds the table of commands, the options that come before the
// command and the exit rules; each command lives in a file of its own
// (cli/*_command.cc), help text beside its code. To add a command, define
// its Command there and list it below.
//
// Exit status: 0 on success, 1 when programming failed, 2 for a file or usage
// error or when standard output cannot be written, 128 + the signal's number
// after SIGINT, SIGTERM or SIGHUP (the running command stops at its next
// burst and releases the target first). Error boxes become lines on standard
// error; when the board's adapter is plugged in but could not be opened, one
// hint line follows them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board/board_choice.h"
#include "cli/adapter_hint.h"
#include "cli/command.h"
#include "cli/help.h"
#include "cli/json_report.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "isp/stop_signals.h"
#include "serial/clock.h"
#include "usb/adapter_claim.h"

namespace pelorin::cli {

extern const Command kHelpCommand;
extern const Command kFusesCommand;
extern const Command kListingCommand;
extern const Command kImageCommand;
extern const Command kFlashCommand;
extern const Command kInfoCommand;
extern const Command kVerifyCommand;
extern const Command kReadCommand;
extern const Command kFusesSetCommand;
extern const Command kEraseCommand;
extern const Command kLockCommand;
extern const Command kEepromCommand;
extern const Command kAdaptersCommand;
extern const Command kMonitorCommand;

namespace {

// The commands in the order the help lists them.
const Command* const kCommands[] = {
    &kHelpCommand,      // below
    &kFusesCommand,     // fuses_command.cc
    &kListingCommand,   // image_commands.cc
    &kImageCommand,     // image_commands.cc
    &kFlashCommand,     // flash_command.cc
    &kInfoCommand,      // readback_command.cc
    &kVerifyCommand,    // readback_command.cc
    &kReadCommand,      // readback_command.cc
    &kFusesSetCommand,  // chip_command.cc
    &kEraseCommand,     // chip_command.cc
    &kLockCommand,      // chip_command.cc
    &kEepromCommand,    // eeprom_command.cc
    &kAdaptersCommand,  // adapters_command.cc
    &kMonitorCommand,   // monitor_command.cc
};

const Command* FindCommand(const std::string& name) {
  for (const Command* command : kCommands) {
    if (command->name == name) return command;
  }
  return nullptr;
}

// "unknown command 'NAME'", with the nearest command when one is close.
void PrintUnknownCommand(const std::string& name) {
  std::vector<std::string> names;
  for (const Command* command : kCommands) names.push_back(command->name);
  const std::string nearest = NearestName(name, names);
  std::fprintf(stderr, "pelorin-cli: unknown command '%s'%s%s%s\n", name.c_str(),
               nearest.empty() ? "" : "; did you mean ", nearest.c_str(),
               nearest.empty() ? "" : "?");
  PrintUsageLine(stderr);
}

// help: the general help, or with a command's name that command's help.
int RunHelp(const Arguments& args) {
  if (args.operands.empty()) {
    PrintUsage(kCommands, stdout);
    return kExitOk;
  }
  // A command of two words ("fuses set") may come as two operands.
  std::string name = args.operands[0];
  if (args.operands.size() == 2) name += " " + args.operands[1];
  const Command* command = FindCommand(name);
  if (command == nullptr) {
    PrintUnknownCommand(args.operands[0]);
    return kExitUsage;
  }
  PrintCommandHelp(*command, stdout);
  return kExitOk;
}

// After the command's error boxes: why the real adapter could not be opened,
// when it is plugged in.
void PrintAdapterHint() {
  const std::string hint = AdapterHint(board::LastOpenFailure());
  if (!hint.empty()) std::fprintf(stderr, "%s\n", hint.c_str());
}

// Standard output written in full: false (with the reason on standard
// error) when a write or the flush failed.
bool StandardOutputWritten() {
  // A write that failed before (a long text goes out as it is printed)
  // left its reason in errno.
  const int earlier = errno;
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && std::ferror(stdout) == 0) return true;
  const int reason = errno != 0 ? errno : earlier;
  std::fprintf(stderr, "pelorin-cli: cannot write standard output%s%s\n", reason != 0 ? ": " : "",
               reason != 0 ? std::strerror(reason) : "");
  return false;
}

// The exit status once the command has returned `status`; with --json the
// report of it on standard output.
int Finish(int status) {
  PrintAdapterHint();
  // Not programmed as asked, though no file or usage was at fault.
  const bool refused = AdapterClaimRefused();
  const int signal_number = isp::CaughtStopSignal();
  auto final_status = [&](int status) {
    if (refused) status = kExitFailed;
    if (signal_number != 0) status = isp::StopExitStatus(signal_number);
    return status;
  };
  PrintJsonReport(final_status(status));
  if (!StandardOutputWritten()) status = kExitUsage;
  return final_status(status);
}

// True when `command` takes --json and `args` give it (or a beginning of
// it that names no other of its options), before the parser has read them:
// a mistake the parser finds is reported in the object too.
bool AsksForJson(const Command& command, std::span<char* const> args) {
  // adapters --json prints its list as one JSON array, as it always has.
  if (std::strcmp(command.name, "adapters") == 0) return false;
  bool takes = false;
  for (const Option& option : command.options)
    takes = takes || std::strcmp(option.name, "json") == 0;
  if (!takes) return false;
  for (const char* arg : args) {
    if (std::strcmp(arg, "--") == 0) return false;
    if (std::strcmp(arg, "--json") == 0) return true;
  }
  return false;
}

}  // namespace

extern const Command kHelpCommand = {
    .name = "help",
    .args = "[COMMAND]",
    .summary = "show this help, or COMMAND's own",
    .prints = "",
    .options = {},
    .max_operands = 2,
    .run = RunHelp,
};

// For "--NAME" given before the command: `next` (the word after it) when
// that is a command taking --NAME, else the first command that takes it;
// null when none does.
const Command* CommandTaking(const std::string& arg, const std::string& next) {
  if (!arg.starts_with("--") || arg.size() < 3) return nullptr;
  const std::string name = arg.substr(2);
  const auto takes = [&name](const Command* command) {
    for (const Option& option : command->options)
      if (name == option.name) return true;
    return false;
  };
  const Command* first = nullptr;
  for (const Command* command : kCommands) {
    if (!takes(command)) continue;
    if (next == command->name) return command;
    if (first == nullptr) first = command;
  }
  return first;
}

// Reads the options before the command into `*global` and sets `*first` to
// the index of the command's name; an exit status when there is nothing more
// to do (--version printed, or a mistake named).
std::optional<int> ReadGlobalOptions(int argc, char** argv, Arguments* global, int* first) {
  for (*first = 1; *first < argc && argv[*first][0] == '-' && argv[*first][1] != '\0'; ++*first) {
    const std::string arg = argv[*first];
    if (arg == "--") {
      ++*first;
      break;
    }
    if (arg == "--version") {
      std::printf("pelorin-cli %s\n", PELORIN_VERSION);
      return Finish(kExitOk);
    }
    bool known = false;
    for (const Option& option : kCommonOptions) {
      if (arg == std::string("--") + option.name || arg == std::string("-") + option.short_name) {
        global->Add(option.name, "");
        known = true;
      }
    }
    if (!known) {
      // An option of a command, given before its name: where it goes.
      if (const Command* taker = CommandTaking(arg, *first + 1 < argc ? argv[*first + 1] : "")) {
        std::fprintf(stderr,
                     "pelorin-cli: %s is an option of the command: it goes after the command's "
                     "name, as in pelorin-cli %s %s\n",
                     arg.c_str(), taker->name, arg.c_str());
        PrintUsageLine(stderr);
        return kExitUsage;
      }
      std::vector<std::string> names = {"version"};
      for (const Option& option : kCommonOptions) names.push_back(option.name);
      const std::string nearest = NearestName(arg.substr(arg.find_first_not_of('-')), names);
      std::fprintf(stderr, "pelorin-cli: unknown option '%s'%s%s%s\n\n", arg.c_str(),
                   nearest.empty() ? "" : "; did you mean --", nearest.c_str(),
                   nearest.empty() ? "" : "?");
      PrintUsage(kCommands, stderr);
      return kExitUsage;
    }
  }
  return std::nullopt;
}

int Main(int argc, char** argv) {
  usb::SetClaimingProgram("pelorin-cli");
  isp::InstallStopSignals();
  serial::ClockReset();
  WatchErrorBoxes();
  Arguments global;
  int first = 1;
  if (const std::optional<int> status = ReadGlobalOptions(argc, argv, &global, &first)) {
    return *status;
  }
  if (first >= argc) {
    if (global.Has("help")) return Finish(RunHelp(global));
    PrintUsage(kCommands, stderr);
    return kExitUsage;
  }
  // A command of two words ("fuses set") before one of its first word.
  const Command* command =
      first + 1 < argc ? FindCommand(std::string(argv[first]) + " " + argv[first + 1]) : nullptr;
  int first_arg = first + 2;
  if (command == nullptr) {
    command = FindCommand(argv[first]);
    first_arg = first + 1;
  }
  if (command == nullptr) {
    PrintUnknownCommand(argv[first]);
    return kExitUsage;
  }
  if (global.Has("help")) {
    PrintCommandHelp(*command, stdout);
    return Finish(kExitOk);
  }
  Arguments args;
  const auto rest =
      std::span<char* const>(argv + first_arg, static_cast<std::size_t>(argc - first_arg));
  if (AsksForJson(*command, rest)) StartJsonReport(command->name);
  if (const std::optional<int> status = ParseArguments(*command, rest, &args)) {
    return Finish(*status);
  }
  // The common options count alike before and after the command's name.
  for (const Option& option : kCommonOptions) {
    if (global.Has(option.name) && !args.Has(option.name)) args.Add(option.name, "");
  }
  SetProgressQuiet(args.Has("quiet"));
  if (args.Has("verbose")) ShowSteps();
  return Finish(command->run(args));
}

}  // namespace pelorin::cli

int main(int argc, char** argv) {
  return pelorin::cli::Main(argc, argv);
}
