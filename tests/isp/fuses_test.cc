#include "isp/fuses.h"

#include <gtest/gtest.h>

#include "isp/line_image.h"
#include "isp/running_command.h"
#include "seams/events.h"
#include "tests/support/virtual_board_fixture.h"
#include "usb/d2xx_unit.h"

namespace pelorin::isp {
namespace {

class FuseCommands : public testing::VirtualBoardTest {
 protected:
  void SetUp() override {
    BindFuseFields({
        .Edit4 = [this](const std::string& text) { edit4_ = text; },
        .Edit5 = [this](const std::string& text) { edit5_ = text; },
    });
  }
  void TearDown() override {
    BindFuseFields({});
    seams::SetEventsHandler(nullptr);
    VirtualBoardTest::TearDown();
  }
  std::string edit4_ = "unset", edit5_ = "unset";
};

TEST_F(FuseCommands, EachPresetLandsOnTheBoardWithOkBesideItsButton) {
  struct Case {
    bool (*click)();
    const char* fuses_txt;
    const char* edit4;
    const char* edit5;
  } cases[] = {
      {ProgramHexClick, "low 0xFF high 0xDC extended 0xFF lock 0xFF\n", " ok ", " "},
      {ButtonKalClick, "low 0xE2 high 0xDD extended 0xFF lock 0xFF\n", " ", " ok "},
  };
  for (const Case& c : cases) {
    MakeBoard(",factory");  // starts at low 0x62 high 0x99, so both presets change it
    ASSERT_TRUE(c.click());
    EXPECT_EQ(ReadStateFile("fuses.txt"), c.fuses_txt);
    EXPECT_EQ(edit4_, c.edit4);
    EXPECT_EQ(edit5_, c.edit5);
    EXPECT_TRUE(boxes_.texts().empty());
    EXPECT_EQ(LineState, 0xC8);  // all three lines end high
    EXPECT_TRUE(board_->reset_high());
    EXPECT_EQ(board_->bit_mode(), usb::BitModeReset);
    TearDown();
    SetUp();
  }
}

TEST_F(FuseCommands, WaitsHoldTheResetPulseAndAddUpTo310Ms) {
  MakeBoard();
  ProgramHexClick();
  ASSERT_EQ(edit4_, " ok ");
  // The pulse: reset low, high for 50 ms, low again 50 ms before Programming Enable.
  const double first_low = EventTime("reset low");
  const double high = EventTime("reset high", first_low);
  const double second_low = EventTime("reset low", high);
  const double enable = EventTime("enable", second_low);
  ASSERT_GE(first_low, 0);
  ASSERT_GT(enable, 0);
  EXPECT_GE(high - first_low, 50.0);
  EXPECT_GE(second_low - high, 50.0);
  EXPECT_GE(enable - second_low, 20.0);
  // Only the busy-waits move the clock: 50 x 4 + 10 + 30 + 10 + 10 + 50.
  EXPECT_GE(ClockElapsedMs(), 310.0);
  EXPECT_LT(ClockElapsedMs(), 311.0);
}

TEST_F(FuseCommands, UnpoweredTargetFailsWithNothingWrittenAndTheBoardReleased) {
  MakeBoard(",no-target");
  const std::string fuses_before = ReadStateFile("fuses.txt");
  ButtonKalClick();
  EXPECT_EQ(edit5_, "Fehler");
  EXPECT_EQ(edit4_, " ");
  EXPECT_EQ(ReadStateFile("fuses.txt"), fuses_before);
  EXPECT_FALSE(HasEventStartingWith("fuse"));
  EXPECT_TRUE(board_->reset_high());
  EXPECT_EQ(board_->bit_mode(), usb::BitModeReset);
  // After a failed echo the waits are the entry's 200 ms and the final 50 ms.
  EXPECT_GE(ClockElapsedMs(), 250.0);
  EXPECT_LT(ClockElapsedMs(), 251.0);
}

TEST_F(FuseCommands, WrongHighFuseEchoStillSendsTheWholeSequenceAndFails) {
  MakeBoard(",factory,garble-echo=0xA8");
  ProgramHexClick();
  EXPECT_EQ(edit4_, "Fehler");
  // The target took all three instructions: enable, then both fuse writes.
  EXPECT_GE(EventTime("enable"), 0);
  EXPECT_GE(EventTime("fuse high 0xDC"), 0);
  EXPECT_GE(EventTime("fuse low 0xFF"), 0);
}

TEST_F(FuseCommands, MissingAdapterFailsAndTheBoxesNameTheCalls) {
  MakeBoard(",unplugged");
  ProgramHexClick();
  EXPECT_EQ(edit4_, "Fehler");
  ASSERT_FALSE(boxes_.texts().empty());
  EXPECT_EQ(boxes_.texts().front(), "FT_Open - Device not found...");
  EXPECT_EQ(boxes_.texts()[1], "FT_SetBitMode  - Invalid handle...");
  EXPECT_EQ(boxes_.texts().back(), "FT_Close - Invalid handle...");
}

TEST_F(FuseCommands, AdapterFailureAfterAGoodEchoIsNeverReportedAsOk) {
  // The adapter is gone after the entry's bursts: the later echoes would be
  // decoded from stale captures.
  MakeBoard(",unplug-after=6");
  ProgramHexClick();
  EXPECT_EQ(edit4_, "Fehler");
  EXPECT_FALSE(boxes_.texts().empty());
}

TEST_F(FuseCommands, ASecondCommandFromInsideARunDoesNotRun) {
  MakeBoard();
  int refused = 0;
  seams::SetEventsHandler([&] {
    EXPECT_TRUE(CommandRunning());
    if (!ButtonKalClick()) ++refused;
  });
  EXPECT_TRUE(ProgramHexClick());
  EXPECT_EQ(refused, 2);  // both event points of the programming-mode entry
  EXPECT_EQ(edit4_, " ok ");
  EXPECT_EQ(edit5_, " ");
  EXPECT_FALSE(CommandRunning());
}

}  // namespace
}  // namespace pelorin::isp
