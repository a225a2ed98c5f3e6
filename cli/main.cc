// pelorin-cli: the window's commands for scripts, over the same core.
//
// Exit status: 0 on success, 1 when programming failed, 2 for a file or usage
// error. Error boxes become lines on standard error.
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "isp/fuses.h"
#include "serial/clock.h"
#include "usb/board_choice.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Command {
  const char* name;
  const char* args;
  const char* summary;
  int (*run)(std::span<char*> args);
};

int Help(std::span<char*>);
int Fuses(std::span<char*> args);

constexpr Command kCommands[] = {
    {"help", "", "show this help", Help},
    {"fuses", "bootloader16|irc8",
     "write the fuse preset \"Fuses: Bootloader  16 MHz\" or \"Fuses: IRC Osc 8 MHz\"", Fuses},
};

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: pelorin-cli COMMAND [ARGS]\n"
               "\n"
               "commands:\n");
  for (const Command& command : kCommands) {
    std::string head = std::string(command.name) + " " + command.args;
    std::fprintf(out, "  %-28s %s\n", head.c_str(), command.summary);
  }
  std::fprintf(out,
               "\n"
               "The board: PELORIN_BOARD unset uses the real adapter (USB, FTDI);\n"
               "PELORIN_BOARD=virtual or virtual:DIR[,option...] uses the virtual board.\n"
               "Exit status: 0 success, 1 programming failed, 2 file or usage error.\n");
}

int Help(std::span<char*>) {
  PrintUsage(stdout);
  return kExitOk;
}

// Sets up the board that PELORIN_BOARD names; false (with the reason on
// standard error) when it cannot be used.
bool PrepareBoard() {
  std::string error = pelorin::usb::PrepareBoard();
  if (error.empty()) return true;
  std::fprintf(stderr, "pelorin-cli: %s\n", error.c_str());
  return false;
}

int Fuses(std::span<char*> args) {
  namespace isp = pelorin::isp;
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: pelorin-cli fuses bootloader16|irc8\n");
    return kExitUsage;
  }
  const std::string preset = args[0];
  bool (*click)() = nullptr;
  if (preset == "bootloader16") click = isp::ProgramHexClick;
  if (preset == "irc8") click = isp::ButtonKalClick;
  if (click == nullptr) {
    std::fprintf(stderr, "pelorin-cli: unknown fuse preset '%s' (bootloader16 or irc8)\n",
                 preset.c_str());
    return kExitUsage;
  }
  if (!PrepareBoard()) return kExitUsage;

  // The pressed command's own field holds the result; the other is blanked.
  std::string result;
  auto own = [&result](const std::string& text) { result = text; };
  if (click == isp::ProgramHexClick) {
    isp::BindFuseFields({.Edit4 = own, .Edit5 = nullptr});
  } else {
    isp::BindFuseFields({.Edit4 = nullptr, .Edit5 = own});
  }
  click();
  std::printf("%s\n", result.c_str());
  return result == isp::kFusesOkText ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  pelorin::serial::ClockReset();
  const char* name = argv[1];
  if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) name = "help";
  for (const Command& command : kCommands) {
    if (std::strcmp(command.name, name) == 0) {
      return command.run(std::span<char*>(argv + 2, static_cast<std::size_t>(argc - 2)));
    }
  }
  std::fprintf(stderr, "pelorin-cli: unknown command '%s'\n\n", argv[1]);
  PrintUsage(stderr);
  return kExitUsage;
}
