#include "isp/fuses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The board's state, its event log and the boxes after a fuse command that
// meets a fault: one box per failure, and the board is left released on
// every path. The command has 16 bursts (entry 7, byte 4 of Programming
// Enable, 4 and 4 for the fuse writes), then its release 4.
TEST_F(FuseCommands, AFaultOnTheBoardIsReportedAsFehlerWithWhatTheTargetTook) {
  const std::string factory = "low 0x62 high 0x99 extended 0xFF lock 0xFF\n";
  const std::string kNoAdapter = "FT_Open - Device not found...";
  struct Case {
    const char* options;
    bool (*click)();
    const char* edit4;
    const char* edit5;
    std::string fuses_txt;
    std::vector<std::string> events;
    std::size_t box_count;
    std::vector<std::string> first_boxes;  // the boxes this row names, from the first on
    const char* last_box;                  // null: not named
    double elapsed_ms;                     // the busy-waits the command made
  } cases[] = {
      // Every echo is 0x00: the entry's 200 ms and the final 50 ms only.
      {",no-target", ButtonKalClick, " ", "Fehler", factory, {}, 0, {}, nullptr, 250},
      // A wrong echo of Programming Enable that is not 0x00: nothing more is sent.
      {",garble-echo=0x53", ProgramHexClick, "Fehler", " ", factory, {}, 0, {}, nullptr, 250},
      // A wrong Write Fuse High echo: the whole sequence still goes out.
      {",garble-echo=0xA8",
       ProgramHexClick,
       "Fehler",
       " ",
       "low 0xFF high 0xDC extended 0xFF lock 0xFF\n",
       {"enable", "fuse high 0xDC", "fuse low 0xFF", "release"},
       0,
       {},
       nullptr,
       310},
      // One box, no wait, nothing to release: nothing reached the adapter.
      {",unplugged", ProgramHexClick, "Fehler", " ", factory, {}, 1, {kNoAdapter}, nullptr, 0},
      // Pulled during byte 3 of Programming Enable (burst 7): its box and the
      // release attempt's.
      {",unplug-after=6",
       ProgramHexClick,
       "Fehler",
       " ",
       factory,
       {},
       2,
       {kNoAdapter, kNoAdapter},
       nullptr,
       200},
      // Pulled after the good 0xA8 echo in burst 11 (byte 3 of Write Fuse
      // High): the command ends there. The pins let go, so reset rises.
      {",unplug-after=11",
       ProgramHexClick,
       "Fehler",
       " ",
       factory,
       {"enable", "release"},
       2,
       {kNoAdapter, kNoAdapter},
       nullptr,
       210},
      // Pulled after byte 4 of Write Fuse High: the high fuse is written, the
      // low one is not.
      {",unplug-after=12",
       ProgramHexClick,
       "Fehler",
       " ",
       "low 0x62 high 0xDC extended 0xFF lock 0xFF\n",
       {"enable", "fuse high 0xDC", "release"},
       2,
       {kNoAdapter, kNoAdapter},
       nullptr,
       240},
      // Pulled at the release, its first and its last burst: that box alone,
      // and never " ok ".
      {",unplug-after=16",
       ProgramHexClick,
       "Fehler",
       " ",
       "low 0xFF high 0xDC extended 0xFF lock 0xFF\n",
       {"enable", "fuse high 0xDC", "fuse low 0xFF", "release"},
       1,
       {kNoAdapter},
       nullptr,
       310},
      {",unplug-after=19",
       ProgramHexClick,
       "Fehler",
       " ",
       "low 0xFF high 0xDC extended 0xFF lock 0xFF\n",
       {"enable", "fuse high 0xDC", "fuse low 0xFF", "release"},
       1,
       {kNoAdapter},
       nullptr,
       310},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    MakeBoard(std::string(",factory") + c.options);
    pelorin::testing::ErrorBoxRecorder recorder;
    c.click();
    EXPECT_EQ(edit4_, c.edit4);
    EXPECT_EQ(edit5_, c.edit5);
    EXPECT_EQ(ReadStateFile("fuses.txt"), c.fuses_txt);
    EXPECT_EQ(EventLog(), c.events);
    const std::vector<std::string>& boxes = recorder.texts();
    EXPECT_EQ(boxes.size(), c.box_count);
    for (std::size_t i = 0; i < c.first_boxes.size() && i < boxes.size(); ++i) {
      EXPECT_EQ(boxes[i], c.first_boxes[i]) << "box " << i;
    }
    if (c.last_box != nullptr && !boxes.empty()) {
      EXPECT_EQ(boxes.back(), c.last_box);
    }
    EXPECT_TRUE(board_->reset_high());
    EXPECT_EQ(board_->bit_mode(), usb::BitModeReset);
    EXPECT_GE(ClockElapsedMs(), c.elapsed_ms);
    EXPECT_LT(ClockElapsedMs(), c.elapsed_ms + 1);
  }
}

// The adapter pulled at each burst of the command in turn: whatever the
// chip logged as "enable" is followed by its release when reset rises.
TEST_F(FuseCommands, EveryEnableInTheLogIsFollowedByAReleaseWhereverTheAdapterIsPulled) {
  for (int bursts = 1; bursts <= 20; ++bursts) {
    SCOPED_TRACE(bursts);
    MakeBoard(",unplug-after=" + std::to_string(bursts));
    pelorin::testing::ErrorBoxRecorder recorder;
    ProgramHexClick();
    bool enabled = false;
    for (const std::string& line : EventLog()) {
      if (line == "enable") enabled = true;
      if (line == "release") enabled = false;
    }
    EXPECT_FALSE(enabled) << ::testing::PrintToString(EventLog());
  }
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
