#include "isp/fast_upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "image/hex_loader.h"
#include "isp/adapter_pace.h"
#include "isp/fuses.h"
#include "seams/file_choice.h"
#include "tests/support/scripted_adapter.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_board_fixture.h"
#include "usb/d2xx_unit.h"

namespace pelorin::isp {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FastRate, EachSckPhaseKeepsAQuarterAboveTheLimitOfTheSelectedClock) {
  struct Case {
    std::uint8_t low_fuse;
    std::uint32_t rate;
  } cases[] = {
      {0xFF, 266666},         // a new board, 16 MHz crystal: 3 clocks a phase
      {0xE2, 200000},         // "Fuses: IRC Osc 8 MHz": 2 clocks
      {0x62, 25000},          // factory: internal 8 MHz / 8
      {0xE3, 3200},           // 128 kHz
      {0xE0, kLineBaudRate},  // external clock: unknown, the entry's own rate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FastRateForClock(SelectedCpuClockHz(c.low_fuse)), c.rate)
        << std::hex << int(c.low_fuse);
  }
  // For every low fuse with a clock: a phase (one line image) lasts at least
  // 1.25 times the limit, and one step faster would not.
  for (int fuse = 0; fuse < 256; ++fuse) {
    const double hz = SelectedCpuClockHz(static_cast<std::uint8_t>(fuse));
    if (hz == 0) continue;
    const double limit_s = (hz >= 12e6 ? 3 : 2) / hz;
    const std::uint32_t rate = FastRateForClock(hz);
    EXPECT_GE(1 / (16.0 * rate), 1.25 * limit_s) << fuse;
    EXPECT_LT(1 / (16.0 * (rate + 1)), 1.25 * limit_s) << fuse;
  }
}

// The wait before the first poll after a write: the busy time, and the
// adapter's 256-byte buffer from USB going out at 16 line images a byte of
// the rate.
TEST(FastWait, IsTheBusyTimeAndTheAdaptersBufferDrained) {
  struct Case {
    double busy_ms;
    std::uint32_t rate;
    double wait_ms;
  } cases[] = {
      {4.5, 266666, 4.5 + 0.060},  // a page at 16 MHz: 256 / (16 x 266666) s
      {9.0, 25000, 9.0 + 0.640},   // Chip Erase at 1 MHz
      {4.5, 3200, 4.5 + 5.000},    // a page at 128 kHz
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(FirstPollWaitMs(c.busy_ms, c.rate), c.wait_ms, 0.001) << c.rate;
  }
}

// The bits a stream clocks in: MOSI at each rising SCK edge.
Bytes ClockedBytes(const Bytes& states) {
  Bytes bytes;
  int bits = 0;
  std::uint8_t value = 0;
  for (std::size_t i = 1; i < states.size(); ++i) {
    if ((states[i - 1] & BitSck) == 0 && (states[i] & BitSck) != 0) {
      value = static_cast<std::uint8_t>(value << 1 | ((states[i] & BitMosi) != 0 ? 1 : 0));
      if (++bits % 8 == 0) bytes.push_back(value);
    }
  }
  return bytes;
}

TEST(FastStream, APageIsItsInstructionsTwoLineImagesABitWithMosiSetWhileSckIsLow) {
  for (std::size_t i = 0; i < 512; ++i)
    image::FlashImage[256 + i] = static_cast<std::uint8_t>(i * 7);
  const Bytes states = FastPageStream(1);
  ASSERT_EQ(states.size(), 16448u + 1);
  Bytes expected;
  for (int j = 0; j < 128; ++j) {
    const auto word = static_cast<std::uint8_t>(j);
    for (std::uint8_t b :
         {std::uint8_t{0x40}, std::uint8_t{0x00}, word, image::FlashImage[256 + 2 * j],
          std::uint8_t{0x48}, std::uint8_t{0x00}, word, image::FlashImage[256 + 2 * j + 1]}) {
      expected.push_back(b);
    }
  }
  for (std::uint8_t b : {0x4C, 0x00, 0x80, 0x00}) expected.push_back(b);
  // Starting from SCK low, as the entry leaves it.
  Bytes from_low = {0};
  from_low.insert(from_low.end(), states.begin(), states.end());
  EXPECT_EQ(ClockedBytes(from_low), expected);
  for (std::size_t i = 0; i < states.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(states[i] & ~(BitMosi | BitSck), 0);  // reset low, nothing else driven high
    ASSERT_EQ((states[i] & BitSck) != 0, i % 2 == 1);
    if (i % 2 == 1) {
      ASSERT_EQ(states[i] & BitMosi, states[i - 1] & BitMosi);
    }
  }
  EXPECT_EQ(states.back() & BitSck, 0);  // the last byte is taken as SCK falls
}

class FastUpload : public testing::VirtualBoardTest {
 protected:
  void SetUp() override {
    BindUploadFields({
        .Memo1 = &listing_,
        .Edit6 = [this](const std::string& text) { edit6_.push_back(text); },
        .ProgressMaximum = [this](int maximum) { maximum_ = maximum; },
        .ProgressPosition = [this](int position) { positions_.push_back(position); },
    });
  }
  void TearDown() override {
    edit6_.clear();
    maximum_ = -1;
    positions_.clear();
    BindUploadFields({});
    SetAfterPages({});
    seams::SetFileChoiceHandler(nullptr);
    usb::AdapterClearStop();
    VirtualBoardTest::TearDown();
  }
  // Six pages: 0, 1, 2, 4 and 5 hold data, 3 is blank; word 0 is
  // "rjmp .-2", so the released board loops.
  void SetImage() {
    image::FlashImage.fill(0xFF);
    for (std::size_t i = 0; i < 6 * 256; ++i) image::FlashImage[i] = static_cast<std::uint8_t>(i);
    std::fill_n(image::FlashImage.begin() + 3 * 256, 256, 0xFF);
    image::FlashImage[0] = 0xFF;
    image::FlashImage[1] = 0xCF;
    image::ImageTop = 6 * 256 - 1;
    PageWords = kPageWords;
  }
  Bytes Flash() const {
    const std::string text = ReadStateFile("flash.bin");
    return Bytes(text.begin(), text.end());
  }
  Bytes Image() const { return Bytes(image::FlashImage.begin(), image::FlashImage.end()); }

  seams::VectorLineView listing_;
  std::vector<std::string> edit6_;
  int maximum_ = -1;
  std::vector<int> positions_;
  FastUploadOutcome outcome_;
};

// From a page stream's first line image to its last, at `rate` within what
// USB full-speed frames carry (1,216 bytes a 1 ms frame).
double StreamMs(std::uint32_t rate) {
  const int last = kFastPageStates + kStreamEndStates - 1;
  const double us = 1e6 / (16.0 * rate);
  return std::max(last * us, (last / 1216) * 1000.0 + (last % 1216) * us) / 1000.0;
}

const std::vector<std::string> kSixPageEvents = {"enable",      "erase",       "page 0x0000",
                                                 "page 0x0080", "page 0x0100", "page 0x0200",
                                                 "page 0x0280", "release"};

TEST_F(FastUpload, WritesTheUploadsPagesAtTheRateOfEachClockWithoutAViolation) {
  struct Case {
    const char* what;
    const char* options;
    bool irc8;  // "Fuses: IRC Osc 8 MHz" first
    std::uint32_t rate;
  } cases[] = {
      // Six streams at the rate for 32 line states a baud lose less than the
      // pace's timing would cost even on an adapter of 8: untimed, half the
      // rate for 16. At 8 and 1 MHz they would lose more: timed (this
      // board's bursts take no steady time, so the figure is not taken and
      // the rates stay those for 16).
      {"new board, 16 MHz", "", false, 133333},
      {"IRC Osc 8 MHz", "", true, 200000},
      {"factory board, 1 MHz", ",factory", false, 25000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeBoard(c.options);
    if (c.irc8) {
      ASSERT_TRUE(ButtonKalClick());
    }
    const std::size_t before = EventLog().size();  // the fuse writes'
    SetImage();
    ASSERT_TRUE(ProgramFlashImageFast(&outcome_));
    EXPECT_EQ(outcome_.status, ReadStatus::kOk);
    EXPECT_EQ(outcome_.rate, c.rate);
    EXPECT_EQ(outcome_.pages_written, 5);
    const std::vector<std::string> log = EventLog();
    EXPECT_EQ(std::vector<std::string>(log.begin() + before, log.end()), kSixPageEvents);
    EXPECT_TRUE(Flash() == Image());
    EXPECT_EQ(edit6_, (std::vector<std::string>{" ........", "  ok  "}));
    EXPECT_EQ(maximum_, 6);
    EXPECT_EQ(positions_, (std::vector<int>{1, 2, 3, 5, 6, 0}));
    EXPECT_TRUE(boxes_.texts().empty());
    // Back to back: each page starts once the one before is written, and
    // the next stream follows as soon as one poll says so.
    const double stream_ms = StreamMs(c.rate);
    double previous = EventTime("page 0x0000");
    for (const char* page : {"page 0x0080", "page 0x0100", "page 0x0200", "page 0x0280"}) {
      const double at = EventTime(page);
      EXPECT_GT(at - previous, kPageWriteMs + stream_ms) << page;
      EXPECT_LT(at - previous,
                FirstPollWaitMs(kPageWriteMs, c.rate) + stream_ms + usb::kMinLatencyTimerMs + 0.5)
          << page;
      previous = at;
    }
    EXPECT_TRUE(board_->reset_high());
    EXPECT_EQ(board_->bit_mode(), usb::BitModeReset);
    TearDown();
    SetUp();
  }
}

// Bytes written, in the one adapter open: the entry 4 single lines and
// Programming Enable in one burst (a leading state and 4 x 24); the chip's
// bytes, 7 instructions in one burst; the erase (at 16 MHz six pages' worth
// time no pace); each page and the poll after each write. Each synchronous
// burst is rounded up to whole packets of captures.
constexpr int kEntryBytes = 4 + WholePacketStates(1 + 4 * kIspByteStates);
constexpr int kChipBytesBytes = WholePacketStates(2 + 7 * 4 * kFastByteStates);
constexpr int kPollBytes = WholePacketStates(2 + 4 * kFastByteStates);
constexpr int kEraseBytes = 4 * kFastByteStates + kStreamEndStates;
constexpr int kPageBytesWritten = kFastPageStates + kStreamEndStates;

TEST_F(FastUpload, AFaultFailsTheUploadWithOneBoxAndReleasesTheBoard) {
  const char* const kNoAdapter = "FT_Open - Device not found...";
  const char* const kWriteFailed = "FT_Write - General IO error...";
  const std::string kBefore = ",unplug-after-bytes=";
  struct Case {
    std::string options;
    ReadStatus status;
    std::vector<std::string> events;
    std::vector<std::string> boxes;
  } cases[] = {
      {",no-target", ReadStatus::kNoAnswer, {}, {}},
      // The chip took Programming Enable, whose byte 4 goes in the same
      // burst; only its echo came back wrong: it is released.
      {",garble-echo=0x53", ReadStatus::kNoAnswer, {"release"}, {}},
      // Read Lock bits and Read Fuse High bits come back out of step.
      {",garble-echo=0x58", ReadStatus::kOutOfStep, {"enable", "release"}, {}},
      // Read Fuse High bits and Read Extended Fuse Bits: byte 2's echo.
      {",garble-echo=0x08", ReadStatus::kOutOfStep, {"enable", "release"}, {}},
      {",unplugged", ReadStatus::kAdapterFailed, {}, {kNoAdapter}},
      // Pulled before the chip's bytes are read; the pins let go, so reset
      // rises.
      {kBefore + std::to_string(kEntryBytes),
       ReadStatus::kAdapterFailed,
       {"enable", "release"},
       {kWriteFailed, kNoAdapter}},
      // Pulled before the erase: nothing is written.
      {kBefore + std::to_string(kEntryBytes + kChipBytesBytes),
       ReadStatus::kOk,
       {"enable", "release"},
       {kWriteFailed, kNoAdapter}},
      // Pulled at the release: every page is written and confirmed, and the
      // failed release still fails the upload.
      {kBefore + std::to_string(kEntryBytes + kChipBytesBytes + kEraseBytes + 6 * kPollBytes +
                                5 * kPageBytesWritten),
       ReadStatus::kOk,
       kSixPageEvents,
       {kWriteFailed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    MakeBoard(c.options);
    SetImage();
    pelorin::testing::ErrorBoxRecorder boxes;
    EXPECT_FALSE(ProgramFlashImageFast(&outcome_));
    EXPECT_EQ(outcome_.status, c.status);
    EXPECT_EQ(edit6_.back(), kUploadFailedText);
    std::vector<std::string> log = EventLog();
    std::erase(log, "unplugged");
    EXPECT_EQ(log, c.events);
    EXPECT_FALSE(HasEventStartingWith("violation"));
    EXPECT_EQ(boxes.texts(), c.boxes);
    EXPECT_TRUE(board_->reset_high());
    EXPECT_EQ(board_->bit_mode(), usb::BitModeReset);
    TearDown();
    SetUp();
  }
}

// Page 2 (word 0x0100) keeps the chip busy for 20 ms, or for a second: the
// polls wait the first out, and give the second up after their bound, naming
// it, with the pages after it never loaded.
TEST_F(FastUpload, APageWriteThatTakesLongerIsWaitedOutOrNamedAsNotDone) {
  struct Case {
    const char* options;
    bool ok;
    ReadStatus status;
    std::vector<std::string> events;  // up to the release
  } cases[] = {
      {",slow-page=0x0100",
       true,
       ReadStatus::kOk,
       {kSixPageEvents.begin(), kSixPageEvents.end() - 1}},
      {",stuck-page=0x0100",
       false,
       ReadStatus::kStillBusy,
       {"enable", "erase", "page 0x0000", "page 0x0080", "page 0x0100"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    MakeBoard(c.options);
    SetImage();
    EXPECT_EQ(ProgramFlashImageFast(&outcome_), c.ok);
    EXPECT_EQ(outcome_.status, c.status);
    EXPECT_EQ(edit6_.back(), c.ok ? kUploadOkText : kUploadFailedText);
    std::vector<std::string> log = EventLog();
    const auto release = std::find(log.begin(), log.end(), "release");
    ASSERT_NE(release, log.end());
    // No instruction reached the chip while it was busy; a stuck page is
    // still busy at the release.
    const auto busy = std::find_if(log.begin(), release, [](const std::string& line) {
      return line.starts_with("violation: ");
    });
    if (c.ok) {
      EXPECT_EQ(std::vector<std::string>(log.begin(), busy), c.events);
      EXPECT_EQ(busy, release);
      EXPECT_TRUE(Flash() == Image());
      EXPECT_GE(EventTime("page 0x0200") - EventTime("page 0x0100"), sim::kSlowPageMs);
      EXPECT_GT(outcome_.polls, 6);  // more than one after the slow page
    } else {
      EXPECT_EQ(std::vector<std::string>(log.begin(), busy), c.events);
      ASSERT_NE(busy, release);
      EXPECT_TRUE(busy->starts_with("violation: reset released")) << *busy;
      EXPECT_EQ(outcome_.busy_page, 2);
      EXPECT_EQ(outcome_.pages_written, 2);
      EXPECT_EQ(StillBusyText(outcome_),
                "page 0x0100 (bytes 0x00200-0x002FF) did not end its write within 49.5 ms (Poll "
                "RDY/BSY): it may not be written");
    }
    EXPECT_TRUE(boxes_.texts().empty());
    EXPECT_TRUE(board_->reset_high());
    TearDown();
    SetUp();
  }
}

TEST_F(FastUpload, AStopEndsItBeforeTheNextPageAndTheBoardIsReleased) {
  MakeBoard();
  SetImage();
  BindUploadFields({.Edit6 = [this](const std::string& text) { edit6_.push_back(text); },
                    .ProgressPosition =
                        [](int position) {
                          if (position == 2) usb::AdapterRequestStop();
                        }});
  EXPECT_FALSE(ProgramFlashImageFast(&outcome_));
  EXPECT_EQ(outcome_.status, ReadStatus::kStopped);
  EXPECT_EQ(outcome_.pages_written, 2);
  EXPECT_EQ(EventLog(),
            (std::vector<std::string>{"enable", "erase", "page 0x0000", "page 0x0080", "release"}));
  EXPECT_EQ(edit6_, (std::vector<std::string>{" ........", " Fehler"}));
  EXPECT_TRUE(boxes_.texts().empty());
  EXPECT_TRUE(board_->reset_high());
}

TEST_F(FastUpload, VerifyReadsThePagesBackInTheSameSession) {
  MakeBoard(",corrupt-page=0x0100");
  SetImage();
  std::optional<VerifyOutcome> verified;
  SetAfterPages([&] { verified = VerifyPagesInSession(PagesToVerify(), {}); });
  ASSERT_TRUE(ProgramFlashImageFast(&outcome_));
  ASSERT_TRUE(verified.has_value());
  EXPECT_EQ(verified->pages, 5);
  EXPECT_EQ(
      verified->differences,
      (std::vector<PageDifference>{{0x0200, image::FlashImage[0x0200],
                                    static_cast<std::uint8_t>(image::FlashImage[0x0200] ^ 1)}}));
  // One programming session: no second entry before the release.
  const std::vector<std::string> log = EventLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "enable"), 1);
  EXPECT_EQ(log.back(), "release");
}

// The fast upload and the read-back open the adapter once, and set its
// latency timer to the minimum before their first synchronous burst reads;
// other commands' bursts open their own and leave the timer alone.
TEST(FastUploadLatency, OneOpenWithTheMinimumLatencyTimerOnlyDuringTheRun) {
  struct Case {
    const char* command;
    ReadStatus (*run)();  // the script gives no echo: each ends after the entry
  } cases[] = {
      {"flash --fast",
       [] {
         FastUploadOutcome outcome;
         ProgramFlashImageFast(&outcome);
         return outcome.status;
       }},
      {"info",
       [] {
         ChipBytes chip;
         return ReadBoard(&chip);
       }},
      {"verify", [] { return VerifyBoard(nullptr).status; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto script = testing::InstallScriptedAdapter();
    testing::ErrorBoxRecorder boxes;
    EXPECT_EQ(c.run(), ReadStatus::kNoAnswer);
    // The first transfer of Programming Enable: its rate is the single
    // lines' already, so only the mode and the timer are set.
    const std::vector<std::string> transfer = {"bitmode", "latency", "write", "read"};
    const std::vector<std::string> names = script->Names();
    const auto first = std::search(names.begin(), names.end(), transfer.begin(), transfer.end());
    ASSERT_NE(first, names.end());
    EXPECT_EQ(script->calls[first - names.begin()].b, usb::BitModeSync);
    const auto& latency = script->calls[first - names.begin() + 1];
    EXPECT_EQ(latency.a, 1u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "latency"), 1);  // held from then on
    EXPECT_EQ(std::count(names.begin(), names.end(), "open"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "close"), 1);
    EXPECT_EQ(names.back(), "close");
    script->calls.clear();
    TransferIspByte(0x00);
    EXPECT_EQ(script->Names(),
              (std::vector<std::string>{"open", "bitmode", "baud", "write", "read", "close"}));
    usb::InstallAdapterBackend(usb::MakeAbsentAdapterBackend());
  }
}

}  // namespace
}  // namespace pelorin::isp
