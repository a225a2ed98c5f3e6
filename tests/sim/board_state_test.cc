// The state directory: what a new board holds, what survives, what is refused.
#include "sim/board_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "isp/line_image.h"
#include "sim/virtual_backend.h"
#include "tests/sim/board_fixture.h"
#include "usb/backend.h"

namespace pelorin::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using BoardState = IspBoardTest;

TEST_F(BoardState, ANewBoardIsReadyForUseOrFactoryFresh) {
  struct Case {
    const char* options;
    const char* fuses;
  } cases[] = {
      {"fast", "low 0xFF high 0xDC extended 0xFD lock 0xFF\n"},
      {"fast,factory", "low 0x62 high 0x99 extended 0xFF lock 0xFF\n"},
  };
  for (const Case& c : cases) {
    MakeBoard(c.options);
    EXPECT_EQ(ReadText(File(sim::kFusesFile)), c.fuses);
    EXPECT_EQ(ReadBytes(File(sim::kFlashFile)), Bytes(sim::kFlashBytes, 0xFF));
    EXPECT_EQ(ReadText(File(sim::kEventsFile)), "");
  }
}

TEST_F(BoardState, FlashAndFusesSurviveIntoTheNextBoardOnTheDirectory) {
  MakeBoard();
  EnterProgrammingMode();
  SendPage(2, Bytes(256, 0x5A));
  Wait(20);
  Instruction(0xAC, 0xA0, 0xE2, 0xE2);
  Wait(10);
  Release();
  usb::InstallAdapterBackend(usb::MakeAbsentAdapterBackend());  // lets go of the directory

  std::string error;
  auto next = sim::MakeVirtualAdapterBackend(dir_->path().string() + ",fast,factory", &error);
  ASSERT_TRUE(next) << error;
  const sim::VirtualBoard& again = *sim::ActiveVirtualBoard();
  EXPECT_EQ(again.fuses(), (sim::Fuses{0xE2, 0xDC, 0xFD, 0xFF}));  // `factory` is for new boards
  EXPECT_EQ(again.flash()[2 * 256], 0x5A);
  EXPECT_EQ(again.flash()[2 * 256 - 1], 0xFF);
  EXPECT_EQ(Lines(ReadText(File(sim::kEventsFile))),
            (std::vector<std::string>{"enable", "page 0x0100", "fuse low 0xE2", "release"}));
}

TEST_F(BoardState, TheDirectoryIsHeldForTheBoardsWholeLifeAndASecondBoardIsToldWhoHoldsIt) {
  MakeBoard();
  const Bytes flash = ReadBytes(File(sim::kFlashFile));
  std::string error;
  EXPECT_EQ(sim::MakeVirtualAdapterBackend(dir_->path().string() + ",fast", &error), nullptr);
  EXPECT_NE(error.find(dir_->path().string() + ": the virtual board is in use by process " +
                       std::to_string(::getpid())),
            std::string::npos)
      << error;
  EXPECT_EQ(ReadBytes(File(sim::kFlashFile)), flash);  // the refused board touched nothing

  usb::InstallAdapterBackend(usb::MakeAbsentAdapterBackend());
  EXPECT_NE(sim::MakeVirtualAdapterBackend(dir_->path().string() + ",fast", &error), nullptr)
      << error;
}

TEST_F(BoardState, ADamagedFileIsReportedByNameAndLeftAlone) {
  struct Case {
    const char* file;
    std::string content;
  } cases[] = {
      {sim::kFusesFile, "low 0xFF high 0xDC\n"},
      {sim::kFusesFile, "low 0xFF high 0xDC extended 0xFD lock 0xFF extra\n"},
      {sim::kFlashFile, std::string(1000, '\xFF')},
      {sim::kEventsFile, "enable\nhello\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 40));
    TempDir dir;
    WriteText(dir.path() / c.file, c.content);
    std::string error;
    EXPECT_EQ(sim::MakeVirtualAdapterBackend(dir.path().string() + ",fast", &error), nullptr);
    EXPECT_NE(error.find((dir.path() / c.file).string()), std::string::npos) << error;
    EXPECT_EQ(ReadText(dir.path() / c.file), c.content);
  }
}

}  // namespace
}  // namespace pelorin::testing
