#include "image/hex_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelorin::image {
namespace {

using namespace std::string_literals;

TEST(HexPairToByte, ReadsUpperAndLowerCaseDigits) {
  const struct {
    std::string text;
    int value;
  } cases[] = {
      {"00", 0},
      {"0C", 12},
      {"A8", 168},
      {"FF", 255},
      {"ff", 255},
      {"0a", 10},
      {"a0", 160},
      {"Ab", 171},
      {"fE", 254},
      {"99", 153},
      {"C3xyz", 195},
      // No character is rejected: the rest follow the digit rule modulo 256,
      // and a missing second character counts as code 0.
      {"G0", 0},
      {"0G", 16},
      {"F", 185},
      {":1", 49},
  };
  for (const auto& c : cases) EXPECT_EQ(HexPairToByte(c.text), c.value) << c.text;
}

TEST(ByteToHexPair, GivesTwoUpperCaseDigits) {
  const struct {
    int value;
    const char* text;
  } cases[] = {{0, "00"}, {12, "0C"}, {160, "A0"}, {171, "AB"}, {255, "FF"}};
  for (const auto& c : cases) EXPECT_EQ(ByteToHexPair(static_cast<std::uint8_t>(c.value)), c.text);
  for (int v = 0; v < 256; ++v) {
    ASSERT_EQ(HexPairToByte(ByteToHexPair(static_cast<std::uint8_t>(v))), v);
  }
}

TEST(ParseHexRecord, TakesSoundRecordsApart) {
  const struct {
    std::string line;
    int count, address, type;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {":100100000C945C000C9479000C9479000C947900A8",
       16,
       0x0100,
       0,
       {0x0C, 0x94, 0x5C, 0x00, 0x0C, 0x94, 0x79, 0x00, 0x0C, 0x94, 0x79, 0x00, 0x0C, 0x94, 0x79,
        0x00}},
      {":00000001FF", 0, 0, 1, {}},
      {":020000021000EC", 2, 0, 2, {0x10, 0x00}},
      {":020000040001F9", 2, 0, 4, {0x00, 0x01}},
      {":04000000ff0a0b0cdc", 4, 0, 0, {0xFF, 0x0A, 0x0B, 0x0C}},
      {":0400000001020304F2  ; after the checksum", 4, 0, 0, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    const ParsedRecord parsed = ParseHexRecord(c.line);
    ASSERT_EQ(parsed.error, "") << c.line;
    EXPECT_EQ(parsed.record.count, c.count) << c.line;
    EXPECT_EQ(parsed.record.address, c.address) << c.line;
    EXPECT_EQ(parsed.record.type, c.type) << c.line;
    const auto bytes = parsed.record.bytes();
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), c.data) << c.line;
  }
}

TEST(ParseHexRecord, SaysWhatIsWrongWithABrokenLine) {
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"", "the line is empty where a record was expected"},
      {"100100000C945C000C9479000C9479000C947900A8", "the line does not start with ':'"},
      {" :00000001FF", "the line does not start with ':'"},
      {":", "the line is too short for a record (1 characters, a record has at least 11)"},
      {":0000", "the line is too short for a record (5 characters, a record has at least 11)"},
      {":00000001F",
       "the line is too short for a record (10 characters, a record has at least 11)"},
      {":1x", "the character 'x' at column 3 is not a hex digit"},
      {":0400000001G20304F2", "the character 'G' at column 12 is not a hex digit"},
      {":04000000 1020304F2", "the character of code 0x20 at column 10 is not a hex digit"},
      {":04000000010203\t4F2", "the character of code 0x09 at column 16 is not a hex digit"},
      {":0400000001020304F\0"s, "the character of code 0x00 at column 19 is not a hex digit"},
      {":0400000001020304F3", "the checksum 0xF3 does not match the record (0xF2 would)"},
      {":040000000102030472", "the checksum 0x72 does not match the record (0xF2 would)"},
      {":100100000C945C000C9479000C9479000C947900A9",
       "the checksum 0xA9 does not match the record (0xA8 would)"},
      {":0500000001020304F2",  // one byte more than the line holds: the checksum became data
       "the count 0x05 runs past the end of the line (5 data bytes need 21 characters, the line "
       "has 19)"},
      {":FF000000", "the line is too short for a record (9 characters, a record has at least 11)"},
      {":0100000210ED", "an extended address record needs two data bytes, this one has one"},
      {":0100000410EB", "an extended address record needs two data bytes, this one has one"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseHexRecord(c.line).error, c.error) << testing::PrintToString(c.line);
  }
}

}  // namespace
}  // namespace pelorin::image
