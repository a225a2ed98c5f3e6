#include "isp/readback.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "image/hex_loader.h"
#include "isp/upload.h"
#include "tests/support/virtual_board_fixture.h"
#include "usb/d2xx_unit.h"

namespace pelorin::isp {
namespace {

TEST(ReadRate, EachSckPhaseKeepsTwiceTheLimitOfTheSelectedClock) {
  struct Case {
    std::uint8_t low_fuse;
    std::uint32_t rate;
  } cases[] = {
      {0xFF, 166666},         // 16 MHz crystal: 3 clocks a phase
      {0x7F, 31250},          // 16 MHz / 8: 2 clocks
      {0xE2, 125000},         // internal 8 MHz
      {0x62, 15625},          // factory: internal 8 MHz / 8
      {0xE3, 2000},           // 128 kHz
      {0x63, 250},            // 128 kHz / 8
      {0xE0, kLineBaudRate},  // external clock: unknown, the entry's own rate
      {0xE4, kLineBaudRate},  // 32 kHz crystal the board lacks
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadRateForFuse(c.low_fuse), c.rate) << std::hex << int(c.low_fuse);
  }
  // For every low fuse with a clock: the shortest phase (one line image) is at
  // least twice the limit, and one step faster would not be.
  for (int fuse = 0; fuse < 256; ++fuse) {
    const double hz = SelectedCpuClockHz(static_cast<std::uint8_t>(fuse));
    if (hz == 0) continue;
    const double limit_s = (hz >= 12e6 ? 3 : 2) / hz;
    const std::uint32_t rate = ReadRateForFuse(static_cast<std::uint8_t>(fuse));
    EXPECT_GE(1 / (16.0 * rate), 2 * limit_s) << fuse;
    EXPECT_LT(1 / (16.0 * (rate + 1)), 2 * limit_s) << fuse;
  }
}

TEST(ChipFacts, DecodesTheRarerFuseAndLockSettings) {
  struct Case {
    ChipBytes chip;
    const char* line;
  } cases[] = {
      {{.low = 0xF0}, "clock: external clock (the board has none) (CKSEL 0000)\n"},
      {{.low = 0x70}, "CKDIV8: programmed, no CPU clock\n"},
      {{.low = 0xE3}, "CKDIV8: unprogrammed, CPU clock 128 kHz\n"},
      {{.low = 0xE5},
       "clock: low-frequency crystal oscillator (the board has no 32 kHz crystal) (CKSEL 0101)\n"},
      {{.low = 0xF7},
       "clock: full-swing crystal oscillator, the board's 16 MHz crystal (CKSEL 0111)\n"},
      {{.low = 0x6A}, "CKDIV8: programmed, CPU clock 2 MHz\n"},
      {{.low = 0xFC},
       "clock: low-power crystal oscillator for 3.0-8.0 MHz, the board's 16 MHz crystal (CKSEL "
       "1100)\n"},
      {{.high = 0xFF}, "boot size: 512 words from word 0xFE00 (BOOTSZ 11)\n"},
      {{.high = 0xFA}, "reset vector: word 0xF800, the boot section (BOOTRST programmed)\n"},
      {{.high = 0xDF}, "SPIEN: programmed, serial programming enabled\n"},
      {{.high = 0xF7}, "EESAVE: programmed, chip erase keeps the EEPROM\n"},
      {{.extended = 0xFE}, "brown-out: 1.8 V (BODLEVEL 110)\n"},
      {{.extended = 0xFC}, "brown-out: 4.3 V (BODLEVEL 100)\n"},
      {{.extended = 0xF8}, "brown-out: reserved setting (BODLEVEL 000)\n"},
      {{.lock = 0xFE},
       "lock mode: 2, further programming of flash and EEPROM disabled, fuses locked (LB 10)\n"},
      {{.lock = 0xFD}, "lock mode: LB2 programmed without LB1, not a defined mode (LB 01)\n"},
      {{.signature = {0x1E, 0x95, 0x0F}},
       "signature: 0x1E 0x95 0x0F (not the board's chip, an ATmega1284P)\n"},
  };
  for (const Case& c : cases) {
    const std::string lines = ChipFactLines(c.chip);
    EXPECT_NE(lines.find(c.line), std::string::npos) << c.line << lines;
  }
}

class ReadBack : public testing::VirtualBoardTest {};

TEST_F(ReadBack, ManyReadsGoInBurstsOfWholeInstructionsWithEveryAnswerInItsPlace) {
  MakeBoard(",fast");
  for (std::size_t i = 0; i < 4 * 256; ++i) image::FlashImage[i] = static_cast<std::uint8_t>(i * 5);
  // Word 0 "rjmp .-2": once released the board loops instead of running the
  // pattern as code.
  image::FlashImage[0] = 0xFF;
  image::FlashImage[1] = 0xCF;
  image::ImageTop = 4 * 256 - 1;
  std::vector<IspInstruction> reads;
  for (std::uint32_t address = 0; address < 1000; ++address) {
    reads.push_back({static_cast<std::uint8_t>(address % 2 ? 0x28 : 0x20),
                     static_cast<std::uint8_t>(address / 2 >> 8),
                     static_cast<std::uint8_t>(address / 2 & 0xFF), 0x00});
  }
  std::vector<std::uint8_t> answers;
  std::vector<std::size_t> bursts;
  ReadStatus status = ReadStatus::kBusy;
  SetAfterPages([&] {
    status = ReadAnswers(reads, ReadRateForFuse(0xFF), &answers,
                         [&](std::size_t done) { bursts.push_back(done); });
  });
  ASSERT_TRUE(ProgramFlashImage());
  EXPECT_EQ(status, ReadStatus::kOk);
  EXPECT_EQ(bursts, (std::vector<std::size_t>{kMaxBurstInstructions, 1000}));
  ASSERT_EQ(answers.size(), 1000u);
  EXPECT_TRUE(std::equal(answers.begin(), answers.end(), image::FlashImage.begin()));
  EXPECT_FALSE(HasEventStartingWith("violation"));
  EXPECT_TRUE(boxes_.texts().empty());
}

TEST_F(ReadBack, VerifyReadsOnlyThePagesTheUploadWritesAndReleasesTheBoard) {
  MakeBoard(",fast");
  image::FlashImage.fill(0xFF);
  image::FlashImage[0x0005] = 0x01;
  image::FlashImage[0x0300] = 0x02;  // pages 1 and 2 are blank
  image::FlashImage[0x04FF] = 0x03;  // the last byte of page 4
  image::ImageTop = 0x04FF;
  EXPECT_EQ(PagesToVerify(), (std::vector<int>{0, 3, 4}));
  std::vector<std::pair<int, int>> progress;
  const VerifyOutcome outcome = VerifyBoard([&](int done, int pages) {
    progress.push_back({done, pages});
  });
  EXPECT_EQ(outcome.status, ReadStatus::kOk);
  // At 16 MHz the reads at the rate for 32 line states a baud stay at the
  // ceiling on any adapter: untimed, half the rate for 16.
  EXPECT_EQ(outcome.rate, 83333u);
  EXPECT_EQ(outcome.pages, 3);
  EXPECT_EQ(outcome.differences,
            (std::vector<PageDifference>{
                {0x0005, 0x01, 0xFF}, {0x0300, 0x02, 0xFF}, {0x04FF, 0x03, 0xFF}}));
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 3}, {2, 3}, {3, 3}}));
  EXPECT_TRUE(board_->reset_high());
  EXPECT_EQ(board_->bit_mode(), usb::BitModeReset);
  EXPECT_FALSE(HasEventStartingWith("erase"));
}

}  // namespace
}  // namespace pelorin::isp
