// The board-safety check of new fuse values and the rule that lock bits only
// go up: bytes in, verdicts out.
#include "isp/chip_settings.h"

#include <gtest/gtest.h>

namespace pelorin::isp {
namespace {

TEST(ChipSettings, OnlyClocksTheBoardHasAndTheEntryReachesPass) {
  struct Case {
    std::uint8_t low;
    bool refused;
  } cases[] = {
      {0xFF, false},                // the board's crystal, 16 MHz
      {0x7F, false},                // the crystal divided by 8, 2 MHz
      {0xE2, false},                // internal RC, 8 MHz
      {0x62, false},                // internal RC divided by 8, 1 MHz (a factory-fresh chip)
      {0xE6, false},                // full-swing crystal oscillator
      {0xE0, true},                 // external clock
      {0xE1, true},                 // reserved
      {0xE4, true},                 // low-frequency crystal oscillator
      {0xE5, true},  {0xE3, true},  // 128 kHz: SCK phases of 15.6 us needed, the entry gives 6.5 us
      {0x63, true},
  };
  for (const Case& c : cases) {
    const FuseCheck check = CheckFuseValues({.low = c.low});
    EXPECT_EQ(check.refusals.size(), c.refused ? 1u : 0u) << std::hex << int(c.low);
    EXPECT_TRUE(check.notes.empty());
  }
  // The entry's shortest phase is one line image at 9600: 6.51 us, more than
  // 2 clocks above 307.2 kHz.
  EXPECT_TRUE(EntryRateReaches(310e3));
  EXPECT_FALSE(EntryRateReaches(300e3));
  EXPECT_FALSE(EntryRateReaches(0));
  // BODLEVEL: 111 off, 110 1.8 V, 101 2.7 V, 100 4.3 V; 011 to 000 reserved.
  // The unused bits 7..3 do not count.
  struct Bod {
    std::uint8_t extended;
    bool refused;
  } bods[] = {{0xFF, false}, {0xFE, false}, {0xFD, false}, {0xFC, false}, {0x04, false},
              {0xFB, true},  {0xFA, true},  {0xF9, true},  {0xF8, true},  {0x00, true}};
  for (const Bod& c : bods) {
    EXPECT_EQ(CheckFuseValues({.extended = c.extended}).refusals.size(), c.refused ? 1u : 0u)
        << std::hex << int(c.extended);
  }
  // Only SPIEN is named, and nothing is refused for it.
  const FuseCheck spien = CheckFuseValues({.high = 0xFC, .extended = 0x04});
  EXPECT_TRUE(spien.refusals.empty());
  ASSERT_EQ(spien.notes.size(), 1u);
  EXPECT_TRUE(CheckFuseValues({.high = 0xDC}).notes.empty());
}

TEST(ChipSettings, LockBitsOnlyGoUpAndKeepTheBootLockBits) {
  struct Case {
    int mode;
    std::uint8_t lock;
    std::optional<std::uint8_t> written;
  } cases[] = {
      {1, 0xFF, 0xFF},         {2, 0xFF, 0xFE},
      {3, 0xFF, 0xFC},         {3, 0xFE, 0xFC},
      {2, 0xFE, 0xFE},         {2, 0xEF, 0xEE},  // BLB12 programmed stays so
      {1, 0xFE, std::nullopt}, {2, 0xFC, std::nullopt},
      {1, 0xFC, std::nullopt}, {2, 0xFD, std::nullopt},  // LB 01: LB1 programmed without LB2
      {3, 0xFD, 0xFC},         {4, 0xFF, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LockByteFor(c.mode, c.lock), c.written) << c.mode << " " << std::hex << int(c.lock);
  }
}

TEST(ChipSettings, VerifyExpectsWhatTheChipKeeps) {
  const ChipBytes before = {.low = 0xFF, .high = 0xDC, .extended = 0xFD, .lock = 0xFF};
  const ChipBytes expected =
      ExpectedFuses({.low = std::nullopt, .high = 0xFC, .extended = 0x04}, before);
  EXPECT_EQ(expected.low, 0xFF);
  EXPECT_EQ(expected.high, 0xDC);
  EXPECT_EQ(expected.extended, 0xFC);
}

}  // namespace
}  // namespace pelorin::isp
