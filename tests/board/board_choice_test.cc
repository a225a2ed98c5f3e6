#include "board/board_choice.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "serial/device_path.h"
#include "tests/support/temp_dir.h"

namespace pelorin::board {
using usb::AdapterDevice;
using usb::FT_DEVICE_NOT_FOUND;
namespace {

TEST(BoardChoice, ParsesTheBoardVariable) {
  struct Case {
    const char* value;
    BoardChoice::Kind kind;
    const char* options;
  } cases[] = {
      {nullptr, BoardChoice::Kind::kReal, ""},
      {"", BoardChoice::Kind::kReal, ""},
      {"real", BoardChoice::Kind::kReal, ""},
      {"virtual", BoardChoice::Kind::kVirtual, ""},
      {"virtual:/tmp/b", BoardChoice::Kind::kVirtual, "/tmp/b"},
      {"virtual:/tmp/b,fast,unplug-after=3", BoardChoice::Kind::kVirtual,
       "/tmp/b,fast,unplug-after=3"},
      {"virtualx", BoardChoice::Kind::kInvalid, ""},
      {"usb", BoardChoice::Kind::kInvalid, ""},
      {"Real", BoardChoice::Kind::kInvalid, ""},
      {"real:/tmp/b", BoardChoice::Kind::kInvalid, ""},
  };
  for (const Case& c : cases) {
    BoardChoice choice = ParseBoardChoice(c.value);
    EXPECT_EQ(choice.kind, c.kind) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(choice.virtual_options, c.options);
  }
}

TEST(BoardChoice, AMistakenValueIsReportedAndFindsNoDevice) {
  std::string error;
  auto backend = MakeAdapterBackend(ParseBoardChoice("usb0"), &error);
  EXPECT_NE(error.find("PELORIN_BOARD=usb0"), std::string::npos);
  std::unique_ptr<AdapterDevice> device;
  EXPECT_EQ(backend->Open(0, &device), FT_DEVICE_NOT_FOUND);
}

// Each board's backend comes from its module. The virtual board's module
// names the board's serial port to this program's serial layer, where the
// terminal looks COM3 up; the real one's failed open is this program's hint.
TEST(BoardChoice, EachBoardsModuleServesThisProgram) {
  const auto no_variable = [](const char*) -> const char* { return nullptr; };
  testing::TempDir dir;
  std::string error = "unset";
  auto board =
      MakeAdapterBackend(ParseBoardChoice(("virtual:" + dir.path().string()).c_str()), &error);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(serial::DevicePathFor("COM3", no_variable)->starts_with("/dev/pts/"));
  board.reset();
  EXPECT_EQ(serial::DevicePathFor("COM3", no_variable), "/dev/ttyUSB2");

  EXPECT_EQ(LastOpenFailure().reason, usb::OpenFailureReason::kNone);
  auto real = MakeAdapterBackend(ParseBoardChoice("real"), &error);
  EXPECT_EQ(error, "");
  std::unique_ptr<AdapterDevice> device;
  EXPECT_EQ(real->Open(0, &device), FT_DEVICE_NOT_FOUND);  // no adapter on the test machine
  EXPECT_EQ(LastOpenFailure().reason, usb::OpenFailureReason::kNoAdapter);
}

// A PELORIN_ADAPTER that names no adapter stops the programs at start, as a
// bad PELORIN_BOARD does; a good one, or none, lets them start.
TEST(BoardChoice, AnAdapterChoiceThatCannotBeReadIsRefusedAtStart) {
  struct Case {
    const char* value;
    bool refused;
  } cases[] = {{"serial:PL4R7N01", false},
               {"usb:001/002", false},
               {"", false},
               {"PL4R7N01", true},
               {"usb:1-1", true}};
  ::unsetenv("PELORIN_BOARD");  // the real adapter
  for (const Case& c : cases) {
    ::setenv(usb::kAdapterVariable, c.value, 1);
    const std::string error = PrepareBoard();
    EXPECT_EQ(!error.empty(), c.refused) << c.value << ": " << error;
    if (c.refused) {
      EXPECT_NE(error.find(std::string("PELORIN_ADAPTER=") + c.value), std::string::npos);
    }
  }
  ::unsetenv(usb::kAdapterVariable);
  usb::ResetAdapterLayer();
}

// A program installed without the virtual board's module (the package
// pelorin without pelorin-virtual-board) names the package that brings it,
// and the command ends as for a usage error.
TEST(BoardChoice, AMissingModuleNamesThePackageThatBringsIt) {
  testing::TempDir dir;
  const std::filesystem::path bin = dir.path() / "bin";
  const std::filesystem::path modules = (bin / PELORIN_MODULES_FROM_PROGRAM).lexically_normal();
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(modules);
  std::filesystem::copy_file(PELORIN_CLI, bin / "pelorin-cli");
  std::filesystem::copy_file(PELORIN_BOARD_MODULE_DIR "/pelorin-board-real.so",
                             modules / "pelorin-board-real.so");
  const std::string command = "PELORIN_BOARD=virtual:" + (dir.path() / "board").string() + " " +
                              (bin / "pelorin-cli").string() + " info 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  const std::string module = (modules / "pelorin-board-virtual.so").string();
  EXPECT_TRUE(output.starts_with("pelorin-cli: cannot load the virtual board: " + module))
      << output;
  EXPECT_TRUE(output.ends_with("; install the package pelorin-virtual-board\n")) << output;
}

}  // namespace
}  // namespace pelorin::board
