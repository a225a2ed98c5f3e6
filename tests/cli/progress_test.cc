// pelorin-cli's progress on standard error as a pipe, a terminal and -q see
// it, on virtual boards.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/avr_programs.h"
#include "tests/support/temp_dir.h"

namespace pelorin {
namespace {

using testing::RunCommand;
using testing::ShellQuoted;

// A full 128 KiB image of varied bytes (no page is blank), word 0 "rjmp .-2":
// full.bin and full.hex in `dir`; the HEX file's path.
std::string WriteFullImage(const testing::TempDir& dir) {
  testing::WriteFullImage(dir, "full", 99);
  return dir.File("full.hex");
}

struct TimedLine {
  double seconds;  // since the command started
  std::string text;
};

// Runs `command` with its standard error as the read end of a pipe (standard
// output thrown away): each line with the time it arrived.
std::vector<TimedLine> ErrorLinesThroughAPipe(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  std::FILE* pipe = popen((command + " 2>&1 >/dev/null").c_str(), "r");
  std::vector<TimedLine> lines;
  if (pipe == nullptr) return lines;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string text = buffer;
    if (text.ends_with('\n')) text.pop_back();
    lines.push_back(
        {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), text});
  }
  lines.push_back(
      {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), ""});
  pclose(pipe);
  return lines;
}

// Runs `command` on a pseudo-terminal (standard output and error both): what
// it wrote there, and its exit status in `*status`.
std::string OutputOnATerminal(const std::string& command, int* status) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string text;
  if (pid < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child's side is closed
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(master);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return text;
}

bool HasLine(const std::vector<TimedLine>& lines, const std::string& start) {
  for (const TimedLine& line : lines) {
    if (line.text.starts_with(start)) return true;
  }
  return false;
}

TEST(Progress, APipeGetsALineAtLeastEveryFiveSecondsWithThePhasesNamed) {
  testing::TempDir dir;
  const std::string hex = WriteFullImage(dir);
  // The board in real time: USB frames, the chip's SCK limit and busy times.
  const std::vector<TimedLine> lines = ErrorLinesThroughAPipe(
      "PELORIN_BOARD=" + ShellQuoted("virtual:" + dir.File("board")) + " " +
      ShellQuoted(PELORIN_CLI) + " flash " + ShellQuoted(hex) + " --fast --verify");
  ASSERT_GT(lines.size(), 3u);
  double before = 0;
  std::string all;
  // The marks of each phase: 5 % of its pages apart or less (a mark after
  // 2 s without one, as on a loaded machine, starts the next 5 % from there).
  int marked = 0;
  int marks = 0;
  for (const TimedLine& line : lines) {
    EXPECT_LE(line.seconds - before, 5.0) << "silent before '" << line.text << "'";
    before = line.seconds;
    all += line.text + "\n";
    int done = 0;
    int pages = 0;
    if (line.text.ends_with(" pages")) marked = 0;  // a phase begins
    if (std::sscanf(line.text.c_str(), "%*[a-z]: %d/%d pages", &done, &pages) == 2) {
      EXPECT_LE((done - marked) * 100, 6 * pages) << line.text;  // 5 %, the steps whole
      marked = done;
      ++marks;
    }
  }
  EXPECT_GE(marks, 2 * 18) << all;  // 19 in each phase when no mark came after 2 s
  EXPECT_TRUE(HasLine(lines, "erase")) << all;
  EXPECT_TRUE(HasLine(lines, "write: 512 pages")) << all;
  EXPECT_TRUE(HasLine(lines, "write: 512 of 512 pages, 131072 bytes in ")) << all;
  EXPECT_TRUE(HasLine(lines, "verify: 512 pages")) << all;
  EXPECT_TRUE(HasLine(lines, "verify: 512 of 512 pages, 131072 bytes in ")) << all;
  EXPECT_EQ(all.find('\r'), std::string::npos) << all;  // no bar drawn in a log
}

TEST(Progress, ATerminalGetsOneBarPerPhaseAndQuietGetsNone) {
  testing::TempDir dir;
  WriteFullImage(dir);
  const std::string cli = "PELORIN_BOARD=" + ShellQuoted("virtual:" + dir.File("board") + ",fast") +
                          " " + ShellQuoted(PELORIN_CLI);
  // Eight pages of the same, for the commands that write.
  ASSERT_EQ(
      RunCommand("cd " + ShellQuoted(dir.path().string()) + " && " + ShellQuoted(PELORIN_SREC_CAT) +
                 " full.bin -binary -crop 0 0x800 -o small.hex -intel"),
      0);
  const std::string small = ShellQuoted(dir.File("small.hex"));
  int status = -1;
  const std::string shown = OutputOnATerminal(cli + " flash " + small + " --verify", &status);
  EXPECT_EQ(status, 0) << shown;
  // Each phase counts its own pages, redrawn in place, then its figures.
  for (const char* text :
       {"\r[###", "] write 1/8 pages  ", "] write 8/8 pages  ", "] verify 8/8 pages  ",
        "\r\033[Kwrite: 8 of 8 pages, 2048 bytes in ",
        "\r\033[Kverify: 8 of 8 pages, 2048 bytes in ", " ........", "  ok  ", "verify ok"}) {
    EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown.substr(0, 3000);
  }
  EXPECT_EQ(shown.find("/16 pages"), std::string::npos);  // no bar over both phases

  struct Case {
    const char* args;
    const char* out;
  } quiet[] = {
      {" verify SMALL -q", "verify ok\r\n"},
      {" read -q " /* beside the HEX file */, "top 0x007FF\r\n"},
      {" -q flash SMALL --verify", " ........\r\n  ok  \r\nverify ok\r\n"},
      {" flash --quiet SMALL --fast", " ........\r\n  ok  \r\n"},
  };
  for (const Case& c : quiet) {
    SCOPED_TRACE(c.args);
    std::string args = c.args;
    if (const std::size_t at = args.find("SMALL"); at != std::string::npos) {
      args.replace(at, 5, small);
    } else {
      args += ShellQuoted(dir.File("back.hex"));
    }
    EXPECT_EQ(OutputOnATerminal(cli + args, &status), c.out);
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
}  // namespace pelorin
