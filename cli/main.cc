// pelorin-cli: the window's commands for scripts, over the same core.
//
// Exit status: 0 on success, 1 when programming failed, 2 for a file or usage
// error. Error boxes become lines on standard error.
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "usb/board_choice.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;

struct Command {
  const char* name;
  const char* args;
  const char* summary;
  int (*run)(std::span<char*> args);
};

int Help(std::span<char*>);

constexpr Command kCommands[] = {
    {"help", "", "show this help", Help},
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitUsage;
  }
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
