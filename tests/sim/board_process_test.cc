// The virtual board across processes: a program that opens the board holds
// it, runs its flash while it lives and lets go when it ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "serial/serial_port.h"
#include "sim/board_state.h"
#include "sim/virtual_backend.h"
#include "tests/support/running_board.h"
#include "tests/support/temp_dir.h"
#include "usb/backend.h"

namespace pelorin::testing {
namespace {

// A command that hangs is cut off after this; a board that does not let go
// of its process would show as exit status 124.
constexpr int kProcessLimitS = 120;
constexpr int kTimedOut = 124;

class BoardProcess : public ::testing::Test {
 protected:
  std::string BoardDir() const { return files_.File("board"); }
  std::string CliCommand(const std::string& args) const {
    return "PELORIN_BOARD=" + ShellQuoted("virtual:" + BoardDir() + ",fast") + " timeout " +
           std::to_string(kProcessLimitS) + " " + ShellQuoted(PELORIN_CLI) + " " + args;
  }
  int Cli(const std::string& args) {
    return RunCommand(CliCommand(args) + " >" + ShellQuoted(files_.File("out.txt")) + " 2>" +
                      ShellQuoted(files_.File("err.txt")));
  }
  // With `limits` (bash's ulimit) on the command line only: its output goes
  // through pipes, which no file size limit touches.
  int LimitedCli(const std::string& args, const std::string& limits) {
    const std::string script = "set -o pipefail; { (" + limits + "; exec env " + CliCommand(args) +
                               ") 2>&1 1>&3 3>&- | cat >" + ShellQuoted(files_.File("err.txt")) +
                               "; } 3>&1 | cat >" + ShellQuoted(files_.File("out.txt"));
    return RunCommand("bash -c " + ShellQuoted(script));
  }

  TempDir files_;
};

TEST_F(BoardProcess, ASecondProcessIsRefusedTheBoardAndToldTheDirectoryAndItsHolder) {
  std::string error;
  std::unique_ptr<usb::AdapterBackend> held =
      sim::MakeVirtualAdapterBackend(BoardDir() + ",fast", &error);
  ASSERT_NE(held, nullptr) << error;

  EXPECT_EQ(Cli("fuses bootloader16"), 2);
  EXPECT_NE(files_.Read("err.txt").find(BoardDir() + ": the virtual board is in use by process " +
                                        std::to_string(::getpid())),
            std::string::npos)
      << files_.Read("err.txt");
  EXPECT_EQ(files_.Read("out.txt"), "");
}

TEST_F(BoardProcess, TheCommandLineEndsWithItsBoardRunningAndTheNextOwnerRunsTheFlashAtOnce) {
  const std::string hex = BuildExample(files_, "echo");
  const int status = Cli("flash " + ShellQuoted(hex));
  ASSERT_NE(status, kTimedOut);
  ASSERT_EQ(status, 0) << files_.Read("err.txt");
  EXPECT_EQ(files_.Read("out.txt"), " ........\n  ok  \n");

  // The directory is free again, and the board made on it runs the program.
  ::unsetenv("PELORIN_COM3");
  std::string error;
  std::unique_ptr<usb::AdapterBackend> next =
      sim::MakeVirtualAdapterBackend(BoardDir() + ",fast", &error);
  ASSERT_NE(next, nullptr) << error;
  ASSERT_EQ(serial::SerialOpen("COM3:9600,N,8,1"), 1);
  EXPECT_NE(ReadSerialUntil(kEchoGreeting, 5000).find(kEchoGreeting), std::string::npos);
  serial::SerialClose();
}

TEST_F(BoardProcess, AStateItCannotSaveFailsTheCommandAndTheReasonIsToldOnce) {
  // A file size limit (in KiB) stands in for a full disk, for root too:
  // writes past it fail with EFBIG (the signal that would come with them is
  // ignored).
  const std::string hex = files_.Write("p.hex",
                                       ":100000000C945C000C9479000C9479000C947900A9\r\n"
                                       ":00000001FF\r\n");
  const std::string box = "FT_Write - General IO error...\n";
  const std::string told = "virtual board: " + BoardDir() + "/";
  const std::string failed = "pelorin-cli: the adapter call FT_Write failed (General IO error)";
  const std::string erase_state =
      " during the erase; the board may still be held, its flash may be erased or partly written";
  const std::string advice =
      "; check that the board's USB cable is plugged in and that no other program holds the "
      "adapter\n";
  struct Case {
    const char* command;
    const char* limits;
    std::string out;
    std::string err;
  } cases[] = {
      // No byte more: the enable cannot be logged, and the fuse command ends
      // at that failed call; nor can the release that follows it.
      {"fuses irc8", "trap '' XFSZ; ulimit -f 0", "Fehler\n",
       told + "events.log: cannot be appended to: File too large\n" + box + box + failed +
           "; the board may still be held, its fuses are unchanged" + advice},
      // No 128 KiB: Chip Erase cannot be stored, and the upload stops there.
      {"flash p.hex", "trap '' XFSZ; ulimit -f 1", " ........\n Fehler\n",
       told + "flash.bin: cannot be saved: File too large\n" + box + failed + erase_state + advice},
      // The same with SIGXFSZ at its default: the program ignores it itself.
      {"flash p.hex", "ulimit -f 1", " ........\n Fehler\n",
       told + "flash.bin: cannot be saved: File too large\n" + box + failed + erase_state + advice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(Cli("fuses bootloader16"), 0) << files_.Read("err.txt");  // a board's files
    const std::string flash = files_.Read("board/flash.bin");
    const std::string fuses = files_.Read("board/fuses.txt");
    std::string command = c.command;
    if (command.starts_with("flash")) command = "-q flash " + ShellQuoted(hex);
    EXPECT_EQ(LimitedCli(command, c.limits), 1);
    EXPECT_EQ(files_.Read("out.txt"), c.out);
    EXPECT_EQ(files_.Read("err.txt"), c.err);
    EXPECT_EQ(files_.Read("board/flash.bin"), flash);
    EXPECT_EQ(files_.Read("board/fuses.txt"), fuses);
    EXPECT_TRUE(files_.Read("board/events.log").ends_with("\nrelease\n"));
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The rules that keep the user's files safe, through the command line as a
// whole process: no state file is reached through a link, and the log is
// rotated at its bound.
TEST_F(BoardProcess, TheCommandLineFollowsNoLinkInTheBoardsDirectoryAndRotatesTheLogAtItsBound) {
  ASSERT_EQ(Cli("fuses bootloader16"), 0) << files_.Read("err.txt");  // a board's files
  const std::string victim = files_.Write("victim", "precious\n");
  for (const char* name : {"board.lock", "flash.bin", "fuses.txt", "events.log"}) {
    SCOPED_TRACE(name);
    const std::string file = BoardDir() + "/" + name;
    std::filesystem::rename(file, file + ".kept");
    std::filesystem::create_symlink(victim, file);
    EXPECT_EQ(Cli("fuses irc8"), 2);
    EXPECT_NE(files_.Read("err.txt").find(file + ": "), std::string::npos)
        << files_.Read("err.txt");
    EXPECT_NE(files_.Read("err.txt").find("the virtual board follows no link in its directory"),
              std::string::npos);
    EXPECT_EQ(files_.Read("victim"), "precious\n");
    std::filesystem::remove(file);
    std::filesystem::rename(file + ".kept", file);
  }

  // A log one line short of its 4 MiB bound: the next line starts a new one.
  std::string log;
  while (log.size() + 12 <= sim::kEventsLogMaxBytes) log += "page 0x0000\n";
  ASSERT_GT(log.size() + std::string("enable\n").size(), sim::kEventsLogMaxBytes);
  files_.Write("board/events.log", log);
  ASSERT_EQ(Cli("fuses irc8"), 0) << files_.Read("err.txt");
  EXPECT_TRUE(files_.Read("board/events.log.1") == log);
  EXPECT_EQ(Lines(files_.Read("board/events.log")).front(), "enable");
}

// `bytes` of event lines.
std::string EventLines(std::size_t bytes) {
  std::string text;
  while ((bytes - text.size()) % 6 != 0) text += "enable\n";
  while (text.size() < bytes) text += "erase\n";
  return text;
}

TEST_F(BoardProcess, ALineAFullDiskTookPartOfIsCutOffAndTheBoardWorksOnceThereIsSpace) {
  if (!SmallDisksWork()) GTEST_SKIP() << "a small disk of its own needs root (a mount namespace)";
  // tmpfs keeps files in 4 KiB pages: a log that ends just short of a page
  // edge takes the first bytes of the next line and no more.
  for (std::size_t log_bytes : {std::size_t{4092}, std::size_t{4095}}) {
    SCOPED_TRACE(log_bytes);
    const std::string log = EventLines(log_bytes);
    ASSERT_EQ(log.size(), log_bytes);
    std::filesystem::create_directories(files_.File("seed"));
    files_.Write("seed/flash.bin", std::string(131072, '\xFF'));
    files_.Write("seed/eeprom.bin", std::string(sim::kEepromBytes, '\xFF'));
    files_.Write("seed/fuses.txt", "low 0xFF high 0xDC extended 0xFD lock 0xFF\n");
    files_.Write("seed/events.log", log);
    std::filesystem::create_directories(files_.File("disk"));
    const std::string disk = ShellQuoted(files_.File("disk"));
    const std::string cli = "PELORIN_BOARD=virtual:" + files_.File("disk") +
                            "/board,fast timeout " + std::to_string(kProcessLimitS) + " " +
                            ShellQuoted(PELORIN_CLI) + " fuses bootloader16 >/dev/null 2>";
    const std::string out = files_.path().string();
    const std::string script =
        "cp -r " + ShellQuoted(files_.File("seed")) + " " + disk +
        "/board\n"
        "dd if=/dev/zero of=" +
        disk + "/fill bs=4096 2>/dev/null\n" + cli + ShellQuoted(out + "/err1.txt") +
        "; echo $? >" + ShellQuoted(out + "/status1") + "\ncp " + disk + "/board/events.log " +
        ShellQuoted(out + "/log1") + "\nrm " + disk + "/fill\n" + cli +
        ShellQuoted(out + "/err2.txt") + "; echo $? >" + ShellQuoted(out + "/status2") + "\ncp " +
        disk + "/board/events.log " + ShellQuoted(out + "/log2") + "\n";
    ASSERT_EQ(RunOnSmallDisk(files_.File("disk"), 256, script), 0);
    // Full: the command fails, and the log holds whole lines only.
    EXPECT_EQ(files_.Read("status1"), "1\n");
    EXPECT_NE(files_.Read("err1.txt")
                  .find("events.log: cannot be appended to: No space left on "
                        "device"),
              std::string::npos)
        << files_.Read("err1.txt");
    EXPECT_EQ(files_.Read("log1"), log);
    // Space again: the board opens and logs on.
    EXPECT_EQ(files_.Read("status2"), "0\n") << files_.Read("err2.txt");
    EXPECT_EQ(files_.Read("err2.txt"), "");
    const std::string after = files_.Read("log2");
    ASSERT_TRUE(after.starts_with(log));
    EXPECT_EQ(Lines(after.substr(log.size())),
              (std::vector<std::string>{"enable", "fuse high 0xDC", "fuse low 0xFF", "release"}));
  }
}

// The board's directory rules as the command line meets them: a file another
// user planted in a shared sticky directory is refused by its path and left
// as it is (exit 2); a log whose last line has no end (a crash, a full disk)
// loses that part line, with a note, and the command goes on.
TEST_F(BoardProcess, ThePlantedFilesAndTheLogsPartLineRulesHoldForTheCommandLine) {
  if (::geteuid() == 0) {
    const std::optional<unsigned> planter = UnusedUserId();
    ASSERT_TRUE(planter.has_value());
    const std::string uid = std::to_string(*planter);
    for (const char* name : {"fuses.txt", "events.log", "flash.bin"}) {
      SCOPED_TRACE(name);
      const std::filesystem::path shared = files_.path() / ("shared-" + std::string(name));
      std::filesystem::create_directory(shared);
      std::filesystem::permissions(
          shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
      ASSERT_EQ(RunCommand("cd " + ShellQuoted(shared.string()) + " && setpriv --reuid=" + uid +
                           " --regid=" + uid + " --clear-groups sh -c " +
                           ShellQuoted(std::string("echo planted > ") + name)),
                0);
      const int status = RunCommand(
          "PELORIN_BOARD=" + ShellQuoted("virtual:" + shared.string() + ",fast") + " " +
          ShellQuoted(PELORIN_CLI) + " info >/dev/null 2>" + ShellQuoted(files_.File("err.txt")));
      EXPECT_EQ(status, 2);
      EXPECT_NE(files_.Read("err.txt").find((shared / name).string() + ": owned by user " + uid +
                                            ", not by this user (0)"),
                std::string::npos)
          << files_.Read("err.txt");
      EXPECT_EQ(ReadText(shared / name), "planted\n");
    }
  }
  ASSERT_EQ(Cli("info"), 0) << files_.Read("err.txt");
  const std::string log = files_.Read("board/events.log");
  ASSERT_TRUE(log.ends_with("release\n")) << log;
  files_.Write("board/events.log", log + "enab");
  EXPECT_EQ(Cli("info"), 0);
  EXPECT_NE(files_.Read("err.txt").find("events.log: its last line had no line end (4 bytes from "
                                        "byte " +
                                        std::to_string(log.size()) + ","),
            std::string::npos)
      << files_.Read("err.txt");
  EXPECT_EQ(files_.Read("board/events.log"), log + "enable\nrelease\n");
}

}  // namespace
}  // namespace pelorin::testing
