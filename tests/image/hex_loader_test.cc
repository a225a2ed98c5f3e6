/*
 * Checks the Intel HEX loader by its visible results: the returned LoadOutcome, the globals
 * FlashImage and ImageTop, the listing lines and the error box texts. Many tests build HEX text
 * and hand it to LoadHexText through the fixture's Load; the later ones go in by a path with
 * ReadHexFile, or by an answered file choice with LoadHexFile. FlashImage and ImageTop outlive a
 * test, so tests first load something known before they compare. Images are compared whole, which
 * also catches a byte stored where none belongs.
 */
#include "image/hex_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "image/hex_record.h"
#include "seams/error_box.h"
#include "seams/file_choice.h"
#include "tests/support/seam_recorders.h"
#include "tests/support/temp_dir.h"

namespace pelorin::image {
namespace {

using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// One run of expected bytes at its address in the whole flash image, counted through both 64 KiB
// banks rather than within one.
struct Chunk {
  std::uint32_t address;
  Bytes bytes;
};

Bytes Fill(std::size_t n, std::uint8_t value) {
  // Parentheses choose the constructor that makes n copies; braces would be taken as a list of two
  // byte values.
  return Bytes(n, value);
}

// 0xFF everywhere but in the chunks.
Bytes ImageWith(const std::vector<Chunk>& chunks) {
  Bytes image(kFlashImageSize, 0xFF);
  // Later chunks overwrite earlier ones, and the address is not checked, so a chunk has to end
  // within the image. An empty list gives the image of a load that stored nothing.
  for (const Chunk& chunk : chunks)
    std::copy(chunk.bytes.begin(), chunk.bytes.end(), &image[chunk.address]);
  return image;
}

// Returns a copy, so a test can keep the image from before a call and compare it afterwards, as
// CancelledChoiceChangesNothing does.
Bytes CurrentImage() {
  return Bytes(FlashImage.begin(), FlashImage.end());
}

// A sound data record line.
std::string DataRecord(std::uint32_t address, const Bytes& data) {
  // Count and address are cut to what a record can hold: more than 255 data bytes would get a
  // wrong count, and address bits above the low 16 are dropped. A test reaches the upper 64 KiB by
  // putting an extended address record in front.
  Bytes fields = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                  static_cast<std::uint8_t>(address), kDataRecord};
  fields.insert(fields.end(), data.begin(), data.end());
  unsigned sum = 0;
  std::string line = ":";
  for (std::uint8_t b : fields) {
    sum += b;
    line += ByteToHexPair(b);
  }
  // Makes the bytes of the record add up to 0 modulo 256. For address 0 and the byte 0x42 the sum
  // is 0x01 + 0x42 = 0x43, which gives 0xBD and the line :0100000042BD. A sum whose low byte is 0
  // gives 0x100, which the cast turns into 0x00.
  return line + ByteToHexPair(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
}

// One record in three forms, HEX line, stored bytes and listing line, which have to change
// together. Unlike kEnd, it carries no line end.
const std::string kWorkedRecord = ":100100000C945C000C9479000C9479000C947900A8";
const Bytes kWorkedBytes = {0x0C, 0x94, 0x5C, 0x00, 0x0C, 0x94, 0x79, 0x00,
                            0x0C, 0x94, 0x79, 0x00, 0x0C, 0x94, 0x79, 0x00};
const std::string kWorkedLine = "0100  0C 94 5C 00 0C 94 79 00 0C 94 79 00 0C 94 79 00";
const std::string kEnd = ":00000001FF\r\n";

// Gives each test an empty listing and its own error box recorder, while FlashImage and ImageTop
// keep what an earlier test left in them. Within one test the listing stays from load to load, so
// a second Load shows whether the loader starts it over.
class HexLoad : public ::testing::Test {
 protected:
  // Removes any file choice handler already installed and keeps it for TearDown to put back.
  void SetUp() override { previous_choice_ = seams::SetFileChoiceHandler({}); }
  void TearDown() override { seams::SetFileChoiceHandler(previous_choice_); }

  LoadOutcome Load(std::string_view text) { return LoadHexText(text, "t.hex", listing_); }
  // Answers every file choice with `path` (nothing: cancelled), noting the patterns asked with.
  void ChooseWith(std::optional<std::string> path) {
    // The handler captures this, so it must not be called once the fixture is gone; TearDown
    // replaces it before that. The path is captured by copy and outlives the caller's string.
    seams::SetFileChoiceHandler([this, path](const std::string& pattern) {
      patterns_.push_back(pattern);
      return path;
    });
  }

  seams::VectorLineView listing_;
  pelorin::testing::ErrorBoxRecorder boxes_;
  std::vector<std::string> patterns_;
  seams::FileChoiceHandler previous_choice_;
};

TEST_F(HexLoad, ImageIsAllZeroAndImageTopZeroBeforeAnyLoad) {
  // Looked at in a fresh run of this program (the "threadsafe" style starts
  // one), so that no test that ran here before has loaded anything.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // The flag holds for the whole program, so the old style is put back at the end of the test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process answers by its exit code alone. An image of 0x00 tells the state before any
  // load from a load that stored nothing, which leaves 0xFF.
  EXPECT_EXIT(
      {
        const bool at_start = CurrentImage() == Bytes(kFlashImageSize, 0x00) && ImageTop == 0;
        std::exit(at_start ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(HexLoad, WorkedExampleIsStoredAndListedToTheCharacter) {
  ASSERT_EQ(Load(kWorkedRecord + "\r\n" + kEnd), LoadOutcome::kRead);
  // The first listed record comes with an empty line above it; a load that lists no record leaves
  // no lines at all.
  EXPECT_EQ(listing_.lines(), (Lines{"", kWorkedLine}));
  // Four address digits, one blank, then 16 bytes of three characters each, a blank and two
  // digits: 4 + 1 + 48 = 53.
  EXPECT_EQ(listing_.Line(1).size(), 53u);
  EXPECT_EQ(CurrentImage(), ImageWith({{0x0100, kWorkedBytes}}));
  // ImageTop is the highest stored address, not a size: 0x0100 + 16 - 1 = 0x010F.
  EXPECT_EQ(ImageTop, 0x010Fu);
  EXPECT_TRUE(boxes_.texts().empty());
}

// A segment counts in units of 16 bytes: 0x1000 * 16 = 0x10000, to which the record's own 0x0100
// is added. An address from 64 KiB on is listed with six digits, hence the 01 in front of the
// otherwise unchanged line.
TEST_F(HexLoad, SegmentOf0x1000PutsTheWorkedExampleInBankOne) {
  ASSERT_EQ(Load(":020000021000EC\r\n" + kWorkedRecord + "\r\n" + kEnd), LoadOutcome::kRead);
  EXPECT_EQ(listing_.lines(), (Lines{"", "01" + kWorkedLine}));
  EXPECT_EQ(CurrentImage(), ImageWith({{0x10100, kWorkedBytes}}));
  EXPECT_EQ(ImageTop, 0x1010Fu);
}

TEST_F(HexLoad, RecordOf32BytesGivesAnAddressLineAndAContinuationLine) {
  Bytes data(32);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);
  ASSERT_EQ(Load(DataRecord(0x0040, data) + "\r\n" + kEnd), LoadOutcome::kRead);
  // The address line ends after 16 bytes. The rest follows six blanks, which puts each byte under
  // one of the first row.
  EXPECT_EQ(listing_.lines(), (Lines{"", "0040  A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF",
                                     "      B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF"}));
  EXPECT_EQ(CurrentImage(), ImageWith({{0x0040, data}}));
  EXPECT_EQ(ImageTop, 0x005Fu);
}

// The continuation line is not wrapped: it takes all 255 - 16 = 239 remaining bytes, so the
// listing has three lines. The prefix is five blanks here because each byte brings its own blank.
TEST_F(HexLoad, LongestRecordListsBytes17OnOnOneContinuationLine) {
  const Bytes data = Fill(255, 0x5A);
  ASSERT_EQ(Load(DataRecord(0x1000, data) + "\n" + kEnd), LoadOutcome::kRead);
  ASSERT_EQ(listing_.Count(), 3);
  EXPECT_EQ(
      listing_.Line(2), "     " + [] {
        std::string s;
        for (int i = 17; i <= 255; ++i) s += " 5A";
        return s;
      }());
  EXPECT_EQ(ImageTop, 0x10FEu);
}

// With the empty first line, 260 records make 261 lines. The next record has i = 260 = 0x104 and
// the byte 260 - 256 = 4; it clears the listing and becomes its first line, with no empty line
// above it.
TEST_F(HexLoad, ListingStartsOverAtThe261stRecord) {
  std::string text;
  for (std::uint32_t i = 0; i < 262; ++i)
    text += DataRecord(i, {static_cast<std::uint8_t>(i)}) + "\r\n";
  ASSERT_EQ(Load(text + kEnd), LoadOutcome::kRead);
  // 260 record lines under the empty first line, then records 261 and 262 alone.
  EXPECT_EQ(listing_.lines(), (Lines{"0104  04", "0105  05"}));
}

// The length is looked at before a record, not before each line. The empty line and 259 records
// make 260 lines, which still lets the 32-byte record add its two, giving 262. One more record
// then finds the listing too long and starts it over.
TEST_F(HexLoad, ContinuationLinesCountForTheResetAndCanMakeIt262Lines) {
  std::string text;
  for (std::uint32_t i = 0; i < 259; ++i) text += DataRecord(i, {0x11}) + "\r\n";
  text += DataRecord(0x0200, Fill(32, 0x22)) + "\r\n";
  ASSERT_EQ(Load(text + kEnd), LoadOutcome::kRead);
  EXPECT_EQ(listing_.Count(), 262);

  ASSERT_EQ(Load(text + DataRecord(0x0300, {0x33}) + "\r\n" + kEnd), LoadOutcome::kRead);
  EXPECT_EQ(listing_.lines(), (Lines{"0300  33"}));
}

// The window shows the listing behind the error box: it must stand, from the
// last start-over to the broken line, when the box appears.
TEST_F(HexLoad, BrokenFileAfterAStartOverListsTheRecordsSinceWhenTheBoxShows) {
  std::string text;
  for (std::uint32_t i = 0; i < 263; ++i)
    text += DataRecord(i, {static_cast<std::uint8_t>(i)}) + "\r\n";
  Lines at_box;
  // Takes the recorder's place for one load and copies the listing at the moment the box appears,
  // so a loader that filled the listing only afterwards would fail here. The old handler must
  // return before at_box, captured by reference, goes out of scope.
  const seams::ErrorBoxHandler previous =
      seams::SetErrorBoxHandler([this, &at_box](const std::string&) { at_box = listing_.lines(); });
  EXPECT_EQ(Load(text + ":0400000001020304F3\r\n" + kEnd), LoadOutcome::kBroken);
  seams::SetErrorBoxHandler(previous);
  const Lines expected = {"0104  04", "0105  05", "0106  06"};
  EXPECT_EQ(at_box, expected);
  EXPECT_EQ(listing_.lines(), expected);
  // 262 = 0x106 is the address of the last sound record and 6 is its byte, so records read before
  // the broken line stay stored.
  EXPECT_EQ(FlashImage[262], 6);
}

TEST_F(HexLoad, SecondLoadStartsFromFFEverywhere) {
  // Puts data at both ends of the flash: 16 zero bytes up to 0x1FFFF, then, with the address base
  // back at 0, 64 bytes from address 0. The second load has to clear both.
  ASSERT_EQ(Load(":020000040001F9\n" + DataRecord(0xFFF0, Fill(16, 0x00)) + "\n" +
                 ":020000040000FA\n" + DataRecord(0, Fill(64, 0x12)) + "\n" + kEnd),
            LoadOutcome::kRead);
  // The later record at address 0 does not lower ImageTop, which keeps the highest address stored
  // and not the last one written.
  ASSERT_EQ(ImageTop, 0x1FFFFu);

  ASSERT_EQ(Load(kWorkedRecord + "\r\n" + kEnd), LoadOutcome::kRead);
  EXPECT_EQ(CurrentImage(), ImageWith({{0x0100, kWorkedBytes}}));
  EXPECT_EQ(ImageTop, 0x010Fu);
  EXPECT_EQ(listing_.lines(), (Lines{"", kWorkedLine}));
}

TEST_F(HexLoad, FileWithoutDataGivesAnAllFFImageAndImageTopZero) {
  ASSERT_EQ(Load(kWorkedRecord + "\r\n" + kEnd), LoadOutcome::kRead);
  ASSERT_EQ(Load(kEnd), LoadOutcome::kRead);
  EXPECT_EQ(CurrentImage(), Bytes(kFlashImageSize, 0xFF));
  // An ImageTop of 0 has two meanings: nothing stored, as here, or a byte at address 0 alone, as
  // below. FlashImage has to be looked at to tell them apart.
  EXPECT_EQ(ImageTop, 0u);
  EXPECT_EQ(listing_.Count(), 0);

  ASSERT_EQ(Load(DataRecord(0, {0x42}) + "\r\n" + kEnd), LoadOutcome::kRead);
  EXPECT_EQ(ImageTop, 0u);  // only address 0 stored
  EXPECT_EQ(FlashImage[0], 0x42);
}

// What each file stores, lists and leaves in ImageTop: the fixed rules, and
// the readings of today's files (lower case, LF, type-4 and wide segment
// records, long records that start blank).
TEST_F(HexLoad, EachFileStoresAndListsItsRecords) {
  const std::string k1234 = ":0400000001020304F2";
  // Two rows worked out: segment 0x0800 is 0x0800 * 16 = 0x8000, so its record at 0x0100 lands at
  // 0x8100, still listed with four digits. The 16 bytes from 0xFFF8 end at 0xFFF8 + 15 = 0x10007,
  // so the address carries on past 64 KiB instead of wrapping to 0.
  const struct {
    const char* what;
    std::string text;
    Lines listing;
    std::vector<Chunk> stored;
    // Stored bytes of FF count too: 15 of them at 0x0300 give 0x030E, while the skipped record of
    // 16 leaves 0.
    std::uint32_t top;
  } cases[] = {
      {"any record of count 0 ends the load",
       k1234 + "\r\n:00000005FB\r\n:02040000AABB95\r\n",
       {"", "0000  01 02 03 04"},
       {{0, {1, 2, 3, 4}}},
       3},
      {"a data record of count 0 is listed as its address alone, then ends the load",
       k1234 + "\r\n:00010000FF\r\n",
       {"", "0000  01 02 03 04", "0100 "},
       {{0, {1, 2, 3, 4}}},
       3},
      {"types 3 and 5, and a type 1 with data, are read for their count only",
       ":0400000300000000F9\r\n:0400000500000000F7\r\n:01000001AA54\r\n" + k1234 + "\r\n" + kEnd,
       {"", "0000  01 02 03 04"},
       {{0, {1, 2, 3, 4}}},
       3},
      {"16 bytes of FF are neither stored nor listed",
       ":10030000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD\r\n" + kEnd,
       {},
       {},
       0},
      {"17 bytes of FF are neither stored nor listed",
       ":11030000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD\r\n" + kEnd,
       {},
       {},
       0},
      {"15 bytes of FF are stored and listed",
       ":0F030000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD\r\n" + kEnd,
       {"", "0300  FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"},
       {{0x300, Fill(15, 0xFF)}},
       0x30E},
      {"8 bytes of FF are stored and listed",
       ":08030000FFFFFFFFFFFFFFFFFD\r\n" + kEnd,
       {"", "0300  FF FF FF FF FF FF FF FF"},
       {{0x300, Fill(8, 0xFF)}},
       0x307},
      {"32 bytes whose first 16 are FF are stored whole",
       ":20020000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0102030405060708090A0B0C0D0E0F1066\r\n" + kEnd,
       {"", "0200  FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF",
        "      01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"},
       {{0x200, Fill(16, 0xFF)}, {0x210, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}},
       0x21F},
      {"lower-case digits are read as their value",
       ":04000000ff0a0b0cdc\r\n:00000001ff\r\n",
       {"", "0000  FF 0A 0B 0C"},
       {{0, {0xFF, 0x0A, 0x0B, 0x0C}}},
       3},
      {"a line feed alone ends a line",
       k1234 + "\n:02040000AABB95\n:00000001FF\n",
       {"", "0000  01 02 03 04", "0400  AA BB"},
       {{0, {1, 2, 3, 4}}, {0x400, {0xAA, 0xBB}}},
       0x401},
      {"CR LF, LF and CR each end one line",
       k1234 + "\r\n:02040000AABB95\n:02040000AABB95\r" + kEnd,
       {"", "0000  01 02 03 04", "0400  AA BB", "0400  AA BB"},
       {{0, {1, 2, 3, 4}}, {0x400, {0xAA, 0xBB}}},
       0x401},
      {"a type-4 record of 0x0001 addresses from 0x10000 on",
       ":020000040001F9\r\n:040100000C945C00FF\r\n" + kEnd,
       {"", "010100  0C 94 5C 00"},
       {{0x10100, {0x0C, 0x94, 0x5C, 0x00}}},
       0x10103},
      {"a type-2 record of 0x1000 addresses from 0x10000 on",
       ":020000021000EC\r\n:040100000C945C00FF\r\n" + kEnd,
       {"", "010100  0C 94 5C 00"},
       {{0x10100, {0x0C, 0x94, 0x5C, 0x00}}},
       0x10103},
      {"a type-2 record of 0x0800 addresses from 0x8000 on",
       ":020000020800F4\r\n:040100000C945C00FF\r\n" + kEnd,
       {"", "8100  0C 94 5C 00"},
       {{0x8100, {0x0C, 0x94, 0x5C, 0x00}}},
       0x8103},
      {"a type-4 record of 0x0000 goes back below 64 KiB",
       ":020000040001F9\r\n:020000040000FA\r\n:040100000C945C00FF\r\n" + kEnd,
       {"", "0100  0C 94 5C 00"},
       {{0x100, {0x0C, 0x94, 0x5C, 0x00}}},
       0x103},
      {"a record runs on across 64 KiB",
       ":10FFF80000112233445566778899AABBCCDDEEFF01\r\n" + kEnd,
       {"", "FFF8  00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"},
       {{0xFFF8,
         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
          0xFF}}},
       0x10007},
      {"the last byte of the flash",
       ":020000040001F9\r\n:01FFFF0042BF\r\n" + kEnd,
       {"", "01FFFF  42"},
       {{0x1FFFF, {0x42}}},
       0x1FFFF},
      {"a record over an earlier one's bytes leaves that one's line as it was",
       k1234 + "\r\n:0400000005060708E2\r\n" + kEnd,
       {"", "0000  01 02 03 04", "0000  05 06 07 08"},
       {{0, {5, 6, 7, 8}}},
       3},
      {"code 26 ends the file",
       k1234 + "\r\n" + kEnd + "\x1A" + ":02040000AABB95\r\n",
       {"", "0000  01 02 03 04"},
       {{0, {1, 2, 3, 4}}},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one fixture, so each load also has to clear the image, ImageTop and listing
    // of the row before.
    ASSERT_EQ(Load(c.text), LoadOutcome::kRead);
    EXPECT_EQ(listing_.lines(), c.listing);
    EXPECT_EQ(CurrentImage(), ImageWith(c.stored));
    EXPECT_EQ(ImageTop, c.top);
    EXPECT_EQ(boxes_.texts(), Lines{});
  }
}

// A broken line stores nothing of itself and ends the load with one error box
// that names the line; what came before it stays stored and listed.
TEST_F(HexLoad, BrokenFileReportsTheLineAndWhatIsWrong) {
  const std::string good = ":0400000001020304F2\r\n";
  // Holds a sound record after the broken line. If the loader read on, AA BB would turn up at
  // 0x0400 and in the listing.
  const std::string rest = ":02040000AABB95\r\n" + kEnd;
  // Columns count from 1 with the colon included: G follows the colon and ten digits, so it is at
  // 12. A record takes 1 + 2 + 4 + 2 + 2 = 11 characters plus two per data byte, hence 21 for five
  // bytes. A missing end record is reported on the line after the last one, whether or not that
  // one has a line end.
  const struct {
    std::string text;
    std::string box;
  } cases[] = {
      {good + "0400000001020304F2\r\n" + rest, "t.hex, line 2: the line does not start with ':'"},
      {good + ":0400000001G20304F2\r\n" + rest,
       "t.hex, line 2: the character 'G' at column 12 is not a hex digit"},
      {good + ":0400000001020304F3\r\n" + rest,
       "t.hex, line 2: the checksum 0xF3 does not match the record (0xF2 would)"},
      {good + ":0500000001020304F2\r\n" + rest,
       "t.hex, line 2: the count 0x05 runs past the end of the line (5 data bytes need 21 "
       "characters, the line has 19)"},
      {good + ":0000\r\n" + rest,
       "t.hex, line 2: the line is too short for a record (5 characters, a record has at least "
       "11)"},
      {good + "\r\n" + rest, "t.hex, line 2: the line is empty where a record was expected"},
      {good + ":020000040002F8\r\n:0400000001020304F2\r\n" + rest,
       "t.hex, line 3: data at 0x20000 to 0x20003 lies outside the flash (0x00000 to 0x1FFFF)"},
      {good + ":020000022000DC\r\n:040100000C945C00FF\r\n" + rest,
       "t.hex, line 3: data at 0x20100 to 0x20103 lies outside the flash (0x00000 to 0x1FFFF)"},
      {good + ":020000040001F9\r\n:10FFF80000112233445566778899AABBCCDDEEFF01\r\n" + rest,
       "t.hex, line 3: data at 0x1FFF8 to 0x20007 lies outside the flash (0x00000 to 0x1FFFF)"},
      // Its last byte one past the flash's end.
      {good + ":020000040001F9\r\n:02FFFF00AABB9B\r\n" + rest,
       "t.hex, line 3: data at 0x1FFFF to 0x20000 lies outside the flash (0x00000 to 0x1FFFF)"},
      {good + ":0100000210ED\r\n" + rest,
       "t.hex, line 2: an extended address record needs two data bytes, this one has one"},
      {good, "t.hex, line 2: the file ends without an end record (a record of count 0)"},
      {":0400000001020304F2",
       "t.hex, line 2: the file ends without an end record (a record of count 0)"},
      {good + "\x1A" + rest,
       "t.hex, line 2: the file ends without an end record (a record of count 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    // A recorder for each row, so that its list holds just the one box of that row.
    pelorin::testing::ErrorBoxRecorder boxes;
    EXPECT_EQ(Load(c.text), LoadOutcome::kBroken);
    EXPECT_EQ(boxes.texts(), Lines{c.box});
    // A record that runs past the flash is dropped whole: in the row with data at 0x1FFFF to
    // 0x20000, the byte at 0x1FFFF stays 0xFF as well.
    EXPECT_EQ(CurrentImage(), ImageWith({{0, {1, 2, 3, 4}}}));
    EXPECT_EQ(ImageTop, 3u);
    EXPECT_EQ(listing_.lines(), (Lines{"", "0000  01 02 03 04"}));
  }
}

TEST_F(HexLoad, BrokenFirstLineLeavesAnAllFFImage) {
  ASSERT_EQ(Load(kWorkedRecord + "\r\n" + kEnd), LoadOutcome::kRead);
  // The image is reset before the first line is judged, so a file that fails at once still costs
  // the image loaded before it.
  EXPECT_EQ(Load("garbage\r\n"), LoadOutcome::kBroken);
  EXPECT_EQ(CurrentImage(), Bytes(kFlashImageSize, 0xFF));
  EXPECT_EQ(ImageTop, 0u);
  EXPECT_EQ(listing_.Count(), 0);
}

// None of these is read: a FIFO without a writer, /dev/zero or a file larger
// than any HEX file of this flash would hold the reader up or fill memory.
TEST_F(HexLoad, PathsThatAreNotReadOrRefusedChangeNothing) {
  // The known state each path below has to leave alone. Here kBroken keeps the old image, unlike a
  // file whose text breaks at a line.
  ASSERT_EQ(Load(kWorkedRecord + "\r\n" + kEnd), LoadOutcome::kRead);
  pelorin::testing::TempDir dir;
  const std::string fifo = dir.File("fifo.hex");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string plain = dir.Write("plain.hex", kWorkedRecord + "\r\n" + kEnd);
  const std::string large = dir.Write("large.hex", std::string(kMaxHexFileBytes + 1, '\n'));
  const std::string too_large =
      "' is too large for an Intel HEX file of 128 KiB of flash (over 4 MiB)";
  // The two failures are told in different ways: kNotRead puts the system's message in
  // NotReadReason and shows no box, kBroken shows a box and leaves the reason empty. The rows with
  // a reason come first, so the next row also shows that the old reason is cleared.
  struct Case {
    std::string path;
    LoadOutcome outcome;
    std::string reason;  // NotReadReason
    Lines boxes;
  } cases[] = {
      {dir.File("missing.hex"), LoadOutcome::kNotRead, "No such file or directory", {}},
      {plain + "/x.hex", LoadOutcome::kNotRead, "Not a directory", {}},
      {dir.path().string(),
       LoadOutcome::kBroken,
       "",
       {"'" + dir.path().string() + "' is not a regular file"}},
      {fifo, LoadOutcome::kBroken, "", {"'" + fifo + "' is not a regular file"}},
      {"/dev/zero", LoadOutcome::kBroken, "", {"'/dev/zero' is not a regular file"}},
      {large, LoadOutcome::kBroken, "", {"'" + large + too_large}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // boxes_ gathers texts over the whole loop, so only those added after this point belong to the
    // row.
    const std::size_t boxes_before = boxes_.texts().size();
    EXPECT_EQ(ReadHexFile(c.path, listing_), c.outcome);
    EXPECT_EQ(NotReadReason, c.reason);
    EXPECT_EQ(Lines(boxes_.texts().begin() + boxes_before, boxes_.texts().end()), c.boxes);
    EXPECT_EQ(CurrentImage(), ImageWith({{0x0100, kWorkedBytes}}));
    EXPECT_EQ(ImageTop, 0x010Fu);
    EXPECT_EQ(listing_.lines(), (Lines{"", kWorkedLine}));
  }
}

// The bound holds for what is read, not for the size the file had when it
// was opened: a file of exactly 4 MiB loads, and one whose size says nothing
// of what a read brings (a kernel's /proc file: 0 bytes, as a file looked at
// before it grew) is refused once its read passes 4 MiB.
TEST_F(HexLoad, TheSizeBoundIsOnWhatIsReadAndAFileOfExactly4MiBLoads) {
  pelorin::testing::TempDir dir;
  // 15-byte and 14-byte one-byte records, then the end record: 4 MiB.
  std::string hex;
  // 279611 * 15 + 9 * 14 + 13 for the end record = 4194304 bytes, exactly 4 MiB. Each record
  // writes address 0 again, so the image ends up with a single byte that is not 0xFF.
  for (int i = 0; i < 279611; ++i) hex += ":01000000AA55\r\n";
  for (int i = 0; i < 9; ++i) hex += ":01000000AA55\n";
  hex += kEnd;
  ASSERT_EQ(hex.size(), kMaxHexFileBytes);
  ASSERT_EQ(ReadHexFile(dir.Write("exact.hex", hex), listing_), LoadOutcome::kRead);
  EXPECT_EQ(CurrentImage(), ImageWith({{0, {0xAA}}}));

  const std::filesystem::path growing = "/proc/kallsyms";
  // The order matters: file_size throws for a missing path, so exists comes first. The file serves
  // only if it claims 0 bytes yet reads as more than the bound; otherwise the rest is skipped,
  // after the exact-size part has run.
  if (!std::filesystem::exists(growing) || std::filesystem::file_size(growing) != 0 ||
      pelorin::testing::ReadText(growing).size() <= kMaxHexFileBytes) {
    GTEST_SKIP() << "no /proc file here that reads as more than 4 MiB";
  }
  EXPECT_EQ(ReadHexFile(growing, listing_), LoadOutcome::kBroken);
  EXPECT_EQ(boxes_.texts().back(),
            "'/proc/kallsyms' is too large for an Intel HEX file of 128 KiB of flash (over 4 MiB)");
  // Still the image of exact.hex: passing the bound in mid-read changes nothing stored.
  EXPECT_EQ(CurrentImage(), ImageWith({{0, {0xAA}}}));
}

TEST_F(HexLoad, TheWholeFlashInOneByteRecordsIsWellWithinTheSizeBound) {
  std::string hex;
  Bytes data;
  for (std::uint32_t address = 0; address < kFlashImageSize; ++address) {
    // A data record holds 16 address bits, so each 64 KiB needs a type-4 record in front, with
    // 0x0000 for the first and 0x0001 for the second.
    if (address % 0x10000 == 0) {
      hex += address == 0 ? ":020000040000FA\r\n" : ":020000040001F9\r\n";
    }
    const auto b = static_cast<std::uint8_t>(address * 7 + 1);
    data.push_back(b);
    hex += DataRecord(address & 0xFFFF, {b}) + "\r\n";
  }
  hex += kEnd;
  // 131072 records of 15 bytes, two address records of 17 and an end record of 13 make 1966127
  // bytes, below half the bound, 2097152.
  ASSERT_LT(hex.size(), kMaxHexFileBytes / 2);
  pelorin::testing::TempDir dir;
  ASSERT_EQ(ReadHexFile(dir.Write("full.hex", hex), listing_), LoadOutcome::kRead);
  EXPECT_EQ(CurrentImage(), data);
  EXPECT_EQ(ImageTop, kFlashImageSize - 1);
}

TEST_F(HexLoad, CancelledChoiceChangesNothing) {
  ASSERT_EQ(Load(kWorkedRecord + "\r\n" + kEnd), LoadOutcome::kRead);
  const Bytes image_before = CurrentImage();
  const std::uint32_t top_before = ImageTop;
  // Starts with three blank lines and not empty, so that a loader clearing the listing before it
  // asks for a file would be noticed.
  seams::VectorLineView listing(Lines{"", "", ""});
  ChooseWith(std::nullopt);
  EXPECT_EQ(LoadHexFile(listing), LoadOutcome::kNotRead);
  // Also shows that the choice was asked for once and not repeated after the cancel.
  EXPECT_EQ(patterns_, Lines{"*.hex"});
  EXPECT_EQ(CurrentImage(), image_before);
  EXPECT_EQ(ImageTop, top_before);
  EXPECT_EQ(listing.lines(), (Lines{"", "", ""}));
  EXPECT_TRUE(boxes_.texts().empty());
}

TEST_F(HexLoad, ChosenFileIsReadAndNamedInItsErrorBox) {
  pelorin::testing::TempDir dir;
  ChooseWith(dir.Write("good.hex", kWorkedRecord + "\r\n" + kEnd));
  ASSERT_EQ(LoadHexFile(listing_), LoadOutcome::kRead);
  EXPECT_EQ(listing_.lines(), (Lines{"", kWorkedLine}));
  EXPECT_EQ(ImageTop, 0x010Fu);

  const std::string broken = dir.Write("broken.hex", kWorkedRecord + "\r\n");
  ChooseWith(broken);
  EXPECT_EQ(LoadHexFile(listing_), LoadOutcome::kBroken);
  // The box names the file by the path the choice returned, with its directory. As boxes_ covers
  // the whole test, the single text also shows that the good file raised none.
  EXPECT_EQ(boxes_.texts(),
            Lines{broken + ", line 2: the file ends without an end record (a record of count 0)"});
}

}  // namespace
}  // namespace pelorin::image
