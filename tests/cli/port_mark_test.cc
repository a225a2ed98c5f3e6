// The port's exclusive mark on every way out of `pelorin-cli monitor`, a
// whole process on a pseudo-terminal whose other end stays open here: the
// next program finds the port free.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace pelorin {
namespace {

TEST(PortMark, TheMonitorLeavesThePortNotExclusiveOnEveryWayOut) {
  struct Case {
    const char* what;
    int signal_number;  // 0: it ends by itself, its time up
    int status;
  } cases[] = {
      {"its time up", 0, 0},
      {"SIGINT", SIGINT, 130},
      {"SIGTERM", SIGTERM, 143},
      {"SIGHUP", SIGHUP, 129},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    int board = -1, held = -1;
    char name[PATH_MAX] = {};
    ASSERT_EQ(openpty(&board, &held, name, nullptr, nullptr), 0);
    testing::ChildProcess monitor(
        {PELORIN_CLI, "-q", "monitor", "--timeout", c.signal_number != 0 ? "600" : "1"},
        {"PELORIN_COM3=" + std::string(name)}, dir.File("out.txt"), dir.File("err.txt"));
    ASSERT_TRUE(monitor.started());
    // Held: the mark is on.
    ASSERT_TRUE(testing::WaitUntil(
        [&] {
          int exclusive = 0;
          return ioctl(held, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
        },
        20000))
        << testing::ReadText(dir.File("err.txt"));
    if (c.signal_number != 0) {
      ASSERT_TRUE(testing::WaitUntil([&] { return monitor.Catches(c.signal_number); }, 20000));
      monitor.Signal(c.signal_number);
    }
    EXPECT_EQ(monitor.Wait(), c.status) << testing::ReadText(dir.File("err.txt"));
    int exclusive = 1;
    ASSERT_EQ(ioctl(held, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    close(board);
    close(held);
  }
}

}  // namespace
}  // namespace pelorin
