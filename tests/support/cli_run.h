// The command line run as a script runs it, for the tests of its commands:
// one pelorin-cli process through the shell, its output in files of the
// test's folder.
#ifndef PELORIN_TESTS_SUPPORT_CLI_RUN_H_
#define PELORIN_TESTS_SUPPORT_CLI_RUN_H_

#include <string>

#include "tests/support/temp_dir.h"

namespace pelorin::testing {

// `program` (the test's pelorin-cli) with `args` as the shell splits them,
// PELORIN_BOARD set to `board` unless that is empty; its standard output in
// `dir`/out.txt, its standard error in `dir`/err.txt. Its exit status.
int RunCli(const std::string& program, const std::string& board, const std::string& args,
           const TempDir& dir);

// The virtual board in `dir`/board, its writes returning at once, with
// `options` after that: "virtual:DIR/board,fast" + options.
std::string FastBoardIn(const TempDir& dir, const std::string& options = "");

}  // namespace pelorin::testing

#endif  // PELORIN_TESTS_SUPPORT_CLI_RUN_H_
