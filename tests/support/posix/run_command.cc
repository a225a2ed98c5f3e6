#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"

namespace pelorin::testing {

int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<unsigned> UnusedUserId() {
  // Above the system's and the people's ranges of login.defs, below nobody.
  for (uid_t id = 64000; id < 65000; ++id) {
    if (::getpwuid(id) == nullptr && ::getgrgid(id) == nullptr) return id;
  }
  return std::nullopt;
}

bool SmallDisksWork() {
  return ::geteuid() == 0 && RunCommand("unshare -m true 2>/dev/null") == 0;
}

int RunOnSmallDisk(const std::filesystem::path& mount_point, int kib, const std::string& script) {
  const std::string inner = "mount -t tmpfs -o size=" + std::to_string(kib) + "k pelorin-test " +
                            ShellQuoted(mount_point.string()) + " || exit 99\n" + script;
  return RunCommand("unshare -m sh -c " + ShellQuoted(inner));
}

}  // namespace pelorin::testing
