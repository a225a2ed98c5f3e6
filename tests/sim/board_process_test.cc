// The virtual board across processes: a program that opens the board holds
// it, runs its flash while it lives and lets go when it ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "serial/serial_port.h"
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
  struct Case {
    const char* command;
    const char* limits;
    std::string out;
    std::string err;
  } cases[] = {
      // No byte more: the enable cannot be logged, and the fuse command ends
      // at that failed call; nor can the release that follows it.
      {"fuses irc8", "trap '' XFSZ; ulimit -f 0", "Fehler\n",
       told + "events.log: cannot be appended to: File too large\n" + box + box},
      // No 128 KiB: Chip Erase cannot be stored, and the upload stops there.
      {"flash p.hex", "trap '' XFSZ; ulimit -f 1", " ........\n Fehler\n",
       told + "flash.bin: cannot be saved: File too large\n" + box},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(Cli("fuses bootloader16"), 0) << files_.Read("err.txt");  // a board's files
    const std::string flash = files_.Read("board/flash.bin");
    const std::string fuses = files_.Read("board/fuses.txt");
    std::string command = c.command;
    if (command.starts_with("flash")) command = "flash " + ShellQuoted(hex);
    EXPECT_EQ(LimitedCli(command, c.limits), 1);
    EXPECT_EQ(files_.Read("out.txt"), c.out);
    EXPECT_EQ(files_.Read("err.txt"), c.err);
    EXPECT_EQ(files_.Read("board/flash.bin"), flash);
    EXPECT_EQ(files_.Read("board/fuses.txt"), fuses);
  }
}

}  // namespace
}  // namespace pelorin::testing
