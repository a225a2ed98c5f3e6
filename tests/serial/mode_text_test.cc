#include "serial/mode_text.h"

#include <gtest/gtest.h>

namespace pelorin::serial {
namespace {

TEST(ParseModeText, ReadsRateParityDataAndStopBitsAndLeavesOutMissingFields) {
  struct Case {
    const char* text;
    LineSettings settings;
  } cases[] = {
      {"9600,N,8,1", {9600, Parity::kNone, 8, 1}},
      {"115200,N,8,1", {115200, Parity::kNone, 8, 1}},
      {"300,e,7,2", {300, Parity::kEven, 7, 2}},
      {"1200,O,5,1", {1200, Parity::kOdd, 5, 1}},
      {"2400,M,8,1", {2400, Parity::kMark, 8, 1}},
      {"4800,s,6,2", {4800, Parity::kSpace, 6, 2}},
      {"19200", {19200, {}, {}, {}}},
      {"38400,E", {38400, Parity::kEven, {}, {}}},
      {"57600,N,7", {57600, Parity::kNone, 7, {}}},
      {" 9600 , N , 8 , 1 ", {9600, Parity::kNone, 8, 1}},
      // Readable rates that no driver sets; the open finds that out.
      {"19,N,8,1", {19, Parity::kNone, 8, 1}},
      {"0,N,8,1", {0, Parity::kNone, 8, 1}},
      {"999999999", {999999999, {}, {}, {}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseModeText(c.text), std::optional<LineSettings>(c.settings)) << c.text;
  }
}

TEST(ParseModeText, TextsItCannotReadGiveNothing) {
  const char* texts[] = {
      "",           ",N,8,1",      "96x0,N,8,1",  "9600,Q,8,1",   "9600,N,4,1",
      "9600,N,9,1", "9600,N,8,0",  "9600,N,8,3",  "9600,N,8,1.5", "9600,N,8,1,X",
      "9600,",      "9600,N,,1",   "9600,NN,8,1", "-9600",        "+9600",
      "1000000000", "96 00,N,8,1", "baud=9600",
  };
  for (const char* text : texts) {
    EXPECT_FALSE(ParseModeText(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace pelorin::serial
