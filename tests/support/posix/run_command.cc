#include <sys/wait.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"

namespace pelorin::testing {

int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace pelorin::testing
