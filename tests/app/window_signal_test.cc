// The window as a whole process, ended by a signal while no command runs.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace pelorin {
namespace {

TEST(WindowStopSignal, EachSignalWritesTheSettingsAndEndsWith128PlusItsNumber) {
  struct Case {
    int signal_number;
    int exit_status;
  } cases[] = {{SIGTERM, 143}, {SIGHUP, 129}, {SIGINT, 130}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal_number);
    testing::TempDir dir;
    const std::string settings = dir.File("Pelorin.ini");
    testing::ChildProcess window({PELORIN_APP},
                                 {"QT_QPA_PLATFORM=offscreen", "PELORIN_SETTINGS=" + settings,
                                  "PELORIN_BOARD=virtual:" + dir.File("board")},
                                 dir.File("out.txt"), dir.File("err.txt"), dir.path().string());
    ASSERT_TRUE(window.started());
    ASSERT_TRUE(testing::WaitUntil([&] { return window.Catches(c.signal_number); }, 20000));
    window.Signal(c.signal_number);
    EXPECT_EQ(window.Wait(), c.exit_status);
    EXPECT_EQ(testing::ReadText(settings), "COM3\r\n");  // none at start: COM3
  }
}

}  // namespace
}  // namespace pelorin
