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
  int Cli(const std::string& args) {
    return RunCommand(
        "PELORIN_BOARD=" + ShellQuoted("virtual:" + BoardDir() + ",fast") + " timeout " +
        std::to_string(kProcessLimitS) + " " + ShellQuoted(PELORIN_CLI) + " " + args + " >" +
        ShellQuoted(files_.File("out.txt")) + " 2>" + ShellQuoted(files_.File("err.txt")));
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

}  // namespace
}  // namespace pelorin::testing
