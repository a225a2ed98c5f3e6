#include "tests/support/cli_run.h"

namespace pelorin::testing {

int RunCli(const std::string& program, const std::string& board, const std::string& args,
           const TempDir& dir) {
  const std::string variable = board.empty() ? "" : "PELORIN_BOARD=" + ShellQuoted(board) + " ";
  return RunCommand(variable + ShellQuoted(program) + " " + args + " >" +
                    ShellQuoted(dir.File("out.txt")) + " 2>" + ShellQuoted(dir.File("err.txt")));
}

std::string FastBoardIn(const TempDir& dir, const std::string& options) {
  return "virtual:" + dir.File("board") + ",fast" + options;
}

}  // namespace pelorin::testing
