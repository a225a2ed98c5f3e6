// The window as a whole process: ended by a signal while no command runs,
// and holding its virtual board against other programs while it lives.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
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

// A window on a virtual board holds it from its start to its end: the
// command line and a second window are refused and touch nothing, the
// command line's reason naming the window's process; once the window has
// ended, the board is the next program's.
TEST(WindowOnTheVirtualBoard, HoldsItForItsLifeAndAnotherProgramIsRefusedNamingIt) {
  testing::TempDir dir;
  const std::string board = dir.File("board");
  const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen",
                                        "PELORIN_SETTINGS=" + dir.File("Pelorin.ini"),
                                        "PELORIN_BOARD=virtual:" + board + ",fast"};
  const auto cli = [&](const std::string& args) {
    return testing::RunCommand(
        "PELORIN_BOARD=" + testing::ShellQuoted("virtual:" + board + ",fast") + " timeout 60 " +
        testing::ShellQuoted(PELORIN_CLI) + " " + args + " >" +
        testing::ShellQuoted(dir.File("cli.out")) + " 2>" +
        testing::ShellQuoted(dir.File("cli.err")));
  };
  const auto log = [&] {
    return std::filesystem::exists(board + "/events.log") ? testing::ReadText(board + "/events.log")
                                                          : std::string();
  };

  {
    testing::ChildProcess first({PELORIN_APP}, env, dir.File("w1.out"), dir.File("w1.err"),
                                dir.path().string());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(testing::WaitUntil([&] { return first.Catches(SIGTERM); }, 20000));
    const std::string holder =
        "the virtual board is in use by process " + std::to_string(first.pid());
    const std::string log_before = log();

    EXPECT_EQ(cli("fuses bootloader16"), 2);
    EXPECT_NE(testing::ReadText(dir.File("cli.err")).find(holder), std::string::npos)
        << testing::ReadText(dir.File("cli.err"));
    EXPECT_EQ(testing::ReadText(dir.File("cli.out")), "");

    {
      // The second window gets no board: it shows why in a box, which
      // waits for its OK; it is ended there.
      testing::ChildProcess second({PELORIN_APP}, env, dir.File("w2.out"), dir.File("w2.err"),
                                   dir.path().string());
      ASSERT_TRUE(second.started());
      ASSERT_FALSE(testing::WaitUntil([&] { return second.Catches(SIGTERM); }, 2000))
          << "the second window took the board as its own";
      EXPECT_EQ(cli("info"), 2);
      EXPECT_NE(testing::ReadText(dir.File("cli.err")).find(holder), std::string::npos)
          << "the board changed hands: " << testing::ReadText(dir.File("cli.err"));
      second.Signal(SIGKILL);
      second.Wait();
    }
    EXPECT_EQ(log(), log_before) << "a refused program touched the board";

    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 143);
  }

  EXPECT_EQ(cli("fuses bootloader16"), 0) << testing::ReadText(dir.File("cli.err"));
  EXPECT_EQ(testing::ReadText(dir.File("cli.out")), " ok \n");
}

}  // namespace
}  // namespace pelorin
