#include "board/board_choice.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pelorin::board
