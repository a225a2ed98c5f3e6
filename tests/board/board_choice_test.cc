#include "board/board_choice.h"

#include <gtest/gtest.h>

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
    if (c.refused)
      EXPECT_NE(error.find(std::string("PELORIN_ADAPTER=") + c.value), std::string::npos);
  }
  ::unsetenv(usb::kAdapterVariable);
  usb::ResetAdapterLayer();
}

}  // namespace
}  // namespace pelorin::board
