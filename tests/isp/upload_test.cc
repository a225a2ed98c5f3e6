#include "isp/upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "image/hex_loader.h"
#include "isp/line_image.h"
#include "isp/programming_mode.h"
#include "seams/file_choice.h"
#include "tests/support/avr_programs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_board_fixture.h"
#include "usb/d2xx_unit.h"

namespace pelorin::isp {
namespace {

using Bytes = std::vector<std::uint8_t>;
using pelorin::testing::RunCommand;
using pelorin::testing::ShellQuoted;

// An Intel HEX file of 16-byte data records (type-4 records where the
// address passes 64 KiB) holding `bytes` at their addresses.
std::string HexFile(const std::map<std::uint32_t, std::uint8_t>& bytes) {
  std::ostringstream out;
  auto record = [&out](int count, int address, int type, const Bytes& data) {
    int sum = count + (address >> 8) + (address & 0xFF) + type;
    char head[16];
    std::snprintf(head, sizeof head, ":%02X%04X%02X", count, address & 0xFFFF, type);
    out << head;
    for (std::uint8_t b : data) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02X", b);
      out << pair;
      sum += b;
    }
    char check[8];
    std::snprintf(check, sizeof check, "%02X\r\n", (-sum) & 0xFF);
    out << check;
  };
  int bank = 0;
  for (auto it = bytes.begin(); it != bytes.end();) {
    const std::uint32_t start = it->first;
    if (static_cast<int>(start >> 16) != bank) {
      bank = static_cast<int>(start >> 16);
      record(2, 0, 4, {0, static_cast<std::uint8_t>(bank)});
    }
    Bytes data;
    while (it != bytes.end() && it->first == start + data.size() && data.size() < 16 &&
           (it->first >> 16) == start >> 16) {
      data.push_back(it->second);
      ++it;
    }
    record(static_cast<int>(data.size()), static_cast<int>(start & 0xFFFF), 0, data);
  }
  record(0, 0, 1, {});
  return out.str();
}

std::vector<std::string> PageLines(const std::string& log) {
  std::vector<std::string> pages;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("page ")) pages.push_back(line);
  }
  return pages;
}

class UploadCommand : public testing::VirtualBoardTest {
 protected:
  void SetUp() override {
    BindUploadFields({
        .Memo1 = &listing_,
        .Edit6 = [this](const std::string& text) { edit6_.push_back(text); },
        .ProgressMaximum = [this](int maximum) { maximum_ = maximum; },
        .ProgressPosition = [this](int position) { positions_.push_back(position); },
    });
  }
  // Uploads `hex` as if chosen in the dialog.
  UploadOutcome UploadText(const std::string& hex) {
    return UploadPath(files_.Write("in.hex", hex));
  }
  UploadOutcome UploadPath(const std::string& path) {
    seams::SetFileChoiceHandler([path](const std::string&) { return std::optional(path); });
    return Upload();
  }
  Bytes Flash() const {
    const std::string text = ReadStateFile("flash.bin");
    return Bytes(text.begin(), text.end());
  }
  Bytes Image() const { return Bytes(image::FlashImage.begin(), image::FlashImage.end()); }

  pelorin::testing::TempDir files_;
  seams::VectorLineView listing_;
  std::vector<std::string> edit6_;
  int maximum_ = -1;
  std::vector<int> positions_;
};

TEST_F(UploadCommand, PagesUpToTheTopAreWrittenAndBlankOnesSkipped) {
  struct Case {
    const char* what;
    std::map<std::uint32_t, std::uint8_t> bytes;
    std::vector<std::string> pages;
    int maximum;
    std::vector<int> positions;
  } cases[] = {
      {"top 0x00FF", {{0x0000, 0x0C}, {0x00FF, 0x94}}, {"page 0x0000"}, 1, {1, 0}},
      {"top 0x0100",
       {{0x0000, 0x0C}, {0x0100, 0x12}},
       {"page 0x0000", "page 0x0080"},
       2,
       {1, 2, 0}},
      {"only 0x0300-0x03FF", {{0x0300, 0x01}, {0x03FF, 0x02}}, {"page 0x0180"}, 4, {4, 0}},
      {"no data records", {}, {}, 1, {0}},
      {"one byte at address 0", {{0x0000, 0x42}}, {"page 0x0000"}, 1, {1, 0}},
      {"one byte at 0x01FF, the end of a page", {{0x01FF, 0x5A}}, {"page 0x0080"}, 2, {2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeBoard();
    positions_.clear();
    edit6_.clear();
    EXPECT_EQ(UploadText(HexFile(c.bytes)), UploadOutcome::kOk);
    EXPECT_EQ(edit6_, (std::vector<std::string>{" ........", "  ok  "}));
    EXPECT_EQ(PageLines(ReadStateFile("events.log")), c.pages);
    EXPECT_EQ(maximum_, c.maximum);
    EXPECT_EQ(positions_, c.positions);
    EXPECT_TRUE(Flash() == Image());  // every other byte erased
    EXPECT_TRUE(boxes_.texts().empty());
    EXPECT_EQ(LineState, BitReset);  // reset high, clock and data low
    EXPECT_TRUE(board_->reset_high());
    EXPECT_EQ(board_->bit_mode(), usb::BitModeReset);
  }
}

// The fixture's clock moves only with busy waits, so the upload's sleeps
// (which leave the window's events to run) show only on the steady clock:
// each step of the upload is timed on both, from the result field's
// " ........" on.
TEST_F(UploadCommand, EveryWaitAndSleepOfTheUploadComesAtItsPlace) {
  MakeBoard();
  struct Step {
    std::string what;
    double busy_ms;   // the fixture's clock
    double slept_ms;  // the steady clock
  };
  std::vector<Step> steps;
  std::chrono::steady_clock::time_point start;
  auto step = [&](std::string what) {
    const auto now = std::chrono::steady_clock::now();
    if (steps.empty()) start = now;
    steps.push_back({std::move(what), ClockElapsedMs(),
                     std::chrono::duration<double, std::milli>(now - start).count()});
  };
  BindUploadFields({
      .Memo1 = &listing_,
      .Edit6 = [&](const std::string& text) { step("Edit6 " + text); },
      .ProgressMaximum = [&](int maximum) { step("maximum " + std::to_string(maximum)); },
      .ProgressPosition = [&](int position) { step("position " + std::to_string(position)); },
  });
  ASSERT_EQ(UploadText(HexFile({{0x0000, 0x0C}, {0x0100, 0x12}})), UploadOutcome::kOk);
  struct Expected {
    const char* what;
    double busy_ms;   // since the step before
    double slept_ms;  // at least, since the step before
  } expected[] = {
      {"Edit6  ........", 0, 0},
      // Byte 4 of Programming Enable, its wait, Chip Erase, its wait, the sleep.
      {"maximum 2", kAfterEnableWaitMs + kAfterEraseWaitMs, kAfterEraseSleepMs},
      {"position 1", kAfterPageWaitMs, 0},
      // The sleep after page 0, then page 1 and its wait.
      {"position 2", kAfterPageWaitMs, kAfterPageSleepMs},
      // The sleep after page 1; the release: clock low, its wait, reset high,
      // the sleep.
      {"position 0", kBeforeResetReleaseWaitMs, kAfterPageSleepMs + kAfterResetReleaseSleepMs},
      {"Edit6   ok  ", kBeforeAdapterResetWaitMs, 0},
  };
  ASSERT_EQ(steps.size(), std::size(expected));
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(expected[i].what);
    EXPECT_EQ(steps[i].what, expected[i].what);
    if (i == 0) continue;
    EXPECT_GE(steps[i].busy_ms - steps[i - 1].busy_ms, expected[i].busy_ms);
    EXPECT_LT(steps[i].busy_ms - steps[i - 1].busy_ms, expected[i].busy_ms + 1);
    EXPECT_GE(steps[i].slept_ms - steps[i - 1].slept_ms, expected[i].slept_ms);
  }
}

TEST_F(UploadCommand, APageWithOneNonBlankByteIsWrittenWhole) {
  MakeBoard();
  // Flash that is not erased shows whether all 128 words were loaded: the
  // chip erase comes first, so the page must read back as the image.
  ASSERT_EQ(UploadText(HexFile({{0x0205, 0x00}})), UploadOutcome::kOk);
  const Bytes flash = Flash();
  EXPECT_EQ(flash[0x0205], 0x00);
  EXPECT_TRUE(std::all_of(flash.begin() + 0x200, flash.begin() + 0x205,
                          [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(PageLines(ReadStateFile("events.log")), std::vector<std::string>{"page 0x0100"});
}

TEST_F(UploadCommand, FullImageWritesAll512Pages) {
  MakeBoard();
  std::map<std::uint32_t, std::uint8_t> bytes;
  for (std::uint32_t a = 0; a < image::kFlashImageSize; a += 256)
    bytes[a] = static_cast<std::uint8_t>((a >> 8) & 0x7F);
  bytes[image::kFlashImageSize - 1] = 0x5A;
  ASSERT_EQ(UploadText(HexFile(bytes)), UploadOutcome::kOk);
  const auto pages = PageLines(ReadStateFile("events.log"));
  ASSERT_EQ(pages.size(), 512u);
  EXPECT_EQ(pages.back(), "page 0xFF80");
  EXPECT_EQ(maximum_, 512);
  EXPECT_TRUE(Flash() == Image());
  EXPECT_FALSE(HasEventStartingWith("violation"));
}

TEST_F(UploadCommand, RealToolchainFilesLandOnTheBoardAsTheirBinaries) {
  MakeBoard();
  // An avr-gcc program with a table above 64 KiB (segment records, CR LF).
  ASSERT_NE(BuildFarTableProgram(files_), "");
  const std::string f = ShellQuoted(files_.File("far"));
  ASSERT_EQ(RunCommand(std::string(PELORIN_AVR_OBJCOPY) + " -I ihex -O binary --gap-fill 0xFF " +
                       "--pad-to 0x20000 " + f + ".hex " + f + ".bin"),
            0);
  ASSERT_EQ(UploadPath(files_.File("far.hex")), UploadOutcome::kOk);
  Bytes reference = files_.ReadBytes("far.bin");
  EXPECT_TRUE(Flash() == reference);
  // Pages 0 (the program), 0x18000 and 0x18100 (the table), no blank one.
  const auto pages = PageLines(ReadStateFile("events.log"));
  EXPECT_EQ(pages.front(), "page 0x0000");
  EXPECT_EQ(std::count(pages.begin(), pages.end(), "page 0xC000"), 1);
  EXPECT_EQ(pages.back(), "page 0xC080");

  // srec_cat: linear address records, 32-byte records, LF, and a gap.
  MakeBoard();
  files_.Write("piece.bin", std::string(40, '\x11'));
  const std::string p = ShellQuoted(files_.File("piece"));
  ASSERT_EQ(RunCommand(std::string(PELORIN_SREC_CAT) + " " + p + ".bin -binary -offset 0x100 " + p +
                       ".bin -binary -offset 0x1A000 -o " + p + ".hex -intel -obs 32"),
            0);
  ASSERT_EQ(RunCommand(std::string(PELORIN_SREC_CAT) + " " + p +
                       ".hex -intel -fill 0xFF 0 0x20000 " + "-o " + p + ".out -binary"),
            0);
  edit6_.clear();
  ASSERT_EQ(UploadPath(files_.File("piece.hex")), UploadOutcome::kOk);
  EXPECT_TRUE(Flash() == files_.ReadBytes("piece.out"));
  EXPECT_EQ(PageLines(ReadStateFile("events.log")),
            (std::vector<std::string>{"page 0x0080", "page 0xD000"}));
}

// An upload of six pages that meets a fault on the board: " Fehler" after
// the release, what the target took, one box per failure, and the board
// released on every path. Entry 7 bursts, byte 4 and erase 5, the pages 6,
// then the release 3 (clock low, reset high, adapter mode).
TEST_F(UploadCommand, AFaultOnTheBoardFailsTheUploadAndReleasesTheBoard) {
  const char* const kNoAdapter = "FT_Open - Device not found...";
  const std::vector<std::string> kAllPages = {"enable",      "erase",       "page 0x0000",
                                              "page 0x0080", "page 0x0100", "page 0x0180",
                                              "page 0x0200", "page 0x0280", "release"};
  struct Case {
    const char* options;
    std::vector<std::string> edit6;
    std::vector<std::string> events;
    int maximum;
    std::vector<int> positions;
    std::size_t box_count;
    const char* first_box;  // null: none
  } cases[] = {
      {",no-target", {" Fehler"}, {}, -1, {0}, 0, nullptr},
      // A wrong echo of Programming Enable that is not 0x00: no erase.
      {",garble-echo=0x53", {" Fehler"}, {}, -1, {0}, 0, nullptr},
      // Nothing reached the adapter: one box, nothing to release.
      {",unplugged", {" Fehler"}, {}, -1, {0}, 1, kNoAdapter},
      // Pulled before the third page: its box and the release attempt's; the
      // pins let go, so reset rises.
      {",unplug-after=14",
       {" ........", " Fehler"},
       {"enable", "erase", "page 0x0000", "page 0x0080", "release"},
       6,
       {1, 2, 0},
       2,
       kNoAdapter},
      // Pulled at each burst of the release: every page is written, and the
      // failed release still fails the upload.
      {",unplug-after=18",
       {" ........", " Fehler"},
       kAllPages,
       6,
       {1, 2, 3, 4, 5, 6, 0},
       1,
       kNoAdapter},
      {",unplug-after=19",
       {" ........", " Fehler"},
       kAllPages,
       6,
       {1, 2, 3, 4, 5, 6, 0},
       1,
       kNoAdapter},
      {",unplug-after=20",
       {" ........", " Fehler"},
       kAllPages,
       6,
       {1, 2, 3, 4, 5, 6, 0},
       1,
       kNoAdapter},
  };
  std::map<std::uint32_t, std::uint8_t> bytes;
  for (std::uint32_t page = 0; page < 6; ++page) bytes[page * 256] = 0;
  const std::string hex = HexFile(bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    MakeBoard(c.options);
    positions_.clear();
    edit6_.clear();
    maximum_ = -1;
    pelorin::testing::ErrorBoxRecorder boxes;
    EXPECT_EQ(UploadText(hex), UploadOutcome::kFailed);
    EXPECT_EQ(edit6_, c.edit6);
    EXPECT_EQ(EventLog(), c.events);
    EXPECT_EQ(maximum_, c.maximum);
    EXPECT_EQ(positions_, c.positions);
    EXPECT_EQ(boxes.texts().size(), c.box_count);
    if (c.first_box != nullptr && !boxes.texts().empty()) {
      EXPECT_EQ(boxes.texts().front(), c.first_box);
    }
    EXPECT_TRUE(board_->reset_high());
    EXPECT_EQ(board_->bit_mode(), usb::BitModeReset);
  }
}

TEST_F(UploadCommand, CancelledDialogLeavesTheBoardUntouched) {
  MakeBoard();
  const std::string flash_before = ReadStateFile("flash.bin");
  seams::SetFileChoiceHandler([](const std::string&) { return std::optional<std::string>(); });
  EXPECT_EQ(Upload(), UploadOutcome::kNotRead);
  EXPECT_TRUE(board_->timeline().empty()) << board_->timeline().front().text;
  EXPECT_TRUE(edit6_.empty());
  EXPECT_EQ(ReadStateFile("flash.bin"), flash_before);
}

}  // namespace
}  // namespace pelorin::isp
