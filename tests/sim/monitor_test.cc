// `pelorin-cli monitor` as whole processes on a virtual board running the
// echo example (avr-gcc, examples/echo.c), in a pipe and on a
// pseudo-terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

#include "tests/support/running_board.h"
#include "tests/support/temp_dir.h"

namespace pelorin {
namespace {

using testing::RunCommand;
using testing::ShellQuoted;

class Monitor : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string hex = testing::BuildExample(files_, "echo");
    ASSERT_FALSE(hex.empty());
    ASSERT_EQ(RunCommand(Cli("-q flash " + ShellQuoted(hex)) + " >/dev/null 2>&1"), 0);
  }
  // pelorin-cli ARGS on the board, as a shell command.
  std::string Cli(const std::string& args) const {
    return "PELORIN_BOARD=" + ShellQuoted("virtual:" + files_.File("board") + ",fast") + " " +
           ShellQuoted(PELORIN_CLI) + " " + args;
  }
  // `input | pelorin-cli monitor ARGS`, its output in out.txt and err.txt.
  int Piped(const std::string& input, const std::string& args) {
    return RunCommand("printf " + ShellQuoted(input) + " | " + Cli("monitor " + args) + " >" +
                      ShellQuoted(files_.File("out.txt")) + " 2>" +
                      ShellQuoted(files_.File("err.txt")));
  }
  std::string Out() const { return files_.Read("out.txt"); }
  std::string Err() const { return files_.Read("err.txt"); }

  testing::TempDir files_;
};

TEST_F(Monitor, StandardInputGoesToTheBoardAndItsAnswerEndsTheWaitWithStatusZero) {
  // The echo program answers each byte with the byte plus one: "abc\n" comes
  // back as "bcd" and 11 (VT), after the greeting (or what the opening's
  // purge left of it).
  struct Case {
    const char* args;
    std::string shown;  // in standard output
  } cases[] = {
      {"--until bcd --timeout 5", "bcd"},
      // The decimal view: each byte and a blank, in lines of up to 44
      // characters, as the window shows them.
      {"--decimal --until bcd --timeout 5", "98 99 100 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Piped("abc\n", c.args), 0) << Err();
    std::string shown = Out();
    std::erase(shown, '\n');
    EXPECT_NE(shown.find(c.shown), std::string::npos) << Out();
    EXPECT_EQ(Err().find("pelorin-cli:"), std::string::npos) << Err();
  }
}

TEST_F(Monitor, ATextThatNeverComesEndsWithStatusOneAfterTheTimeout) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Piped("abc\n", "--until xyz --timeout 1.5"), 1);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // It waited the whole timeout (however busy the machine: no sooner).
  EXPECT_GE(seconds, 1.5);
  EXPECT_NE(Out().find("bcd"), std::string::npos) << Out();
  EXPECT_NE(Err().find("pelorin-cli: 'xyz' did not arrive within 1.5 s\n"), std::string::npos)
      << Err();
}

TEST_F(Monitor, MistakesAreNamedBeforeThePortIsOpened) {
  struct Case {
    const char* args;
    const char* reason;
  } cases[] = {
      {"--port /dev/ttyS0", "pelorin-cli: --port needs a COM port, as in --port COM4"},
      {"--baud fast", "pelorin-cli: --baud needs a rate, as in --baud 115200, not 'fast'"},
      {"--timeout -1", "pelorin-cli: --timeout needs seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Piped("", c.args), 2);
    EXPECT_TRUE(Err().starts_with(c.reason)) << Err();
  }
  // A COM number that reaches no device.
  EXPECT_EQ(Piped("", "--port COM7 --timeout 1"), 1);
  EXPECT_TRUE(Err().starts_with("monitor: ") || Err().starts_with("pelorin-cli: COM7")) << Err();
  EXPECT_NE(Err().find(": no such device\n"), std::string::npos) << Err();
}

// On a terminal: keys go to the board one by one, Ctrl+] ends it with status
// 0 and the terminal's modes as they were (stty -g before and after).
TEST_F(Monitor, OnATerminalCtrlRightBracketEndsItAndTheModesAreRestored) {
  const std::string before = files_.File("before.txt");
  const std::string after = files_.File("after.txt");
  const std::string script = "stty -g >" + ShellQuoted(before) + "; " +
                             Cli("monitor --timeout 20") + "; echo \"status $?\"; stty -g >" +
                             ShellQuoted(after);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  // Reads until `text` has been seen (or the child's side closed).
  auto read_until = [&](const std::string& text) {
    char buffer[4096];
    while (seen.find(text) == std::string::npos) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return false;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  };
  EXPECT_TRUE(read_until("Ctrl+] or Ctrl+C ends it")) << seen;
  // "0" typed (no Enter: keys go one by one) comes back as "1" (the
  // greeting has no digit).
  ASSERT_EQ(write(master, "0", 1), 1);
  EXPECT_TRUE(read_until("1")) << seen;
  ASSERT_EQ(write(master, "\x1d", 1), 1);
  EXPECT_TRUE(read_until("status 0")) << seen;
  read_until("\x04");  // to the end
  close(master);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  EXPECT_FALSE(files_.Read("before.txt").empty());
  EXPECT_EQ(files_.Read("after.txt"), files_.Read("before.txt"));
}

}  // namespace
}  // namespace pelorin
