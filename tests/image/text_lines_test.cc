#include "image/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelorin::image {
namespace {

using namespace std::string_literals;

// Every line up to the end of the file, then the first read past it.
std::vector<std::string> ReadAll(std::string_view text) {
  TextLines lines(text);
  std::vector<std::string> out;
  for (std::string_view line = lines.Next(); !lines.past_end(); line = lines.Next()) {
    out.emplace_back(line);
  }
  return out;
}

TEST(TextLines, EachLineEndEndsOneLine) {
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},  // mixed ends; the last line needs none
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR: two line ends
      {"a\r\r\nb", {"a", "", "b"}},
      {"", {}},
      {"\r\n", {""}},
      {"a\x1A\r\nb\r\n"s, {"a"}},  // code 26 ends the file
      {"\x1A:00000001FF"s, {}},
      {"a\0b\r\n"s, {"a\0b"s}},  // code 0 is an ordinary character
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAll(c.text), c.lines) << testing::PrintToString(c.text);
}

TEST(TextLines, ReadsPastTheEndGiveEmptyLinesAndKeepCounting) {
  TextLines lines("a\r\n");
  EXPECT_EQ(lines.Next(), "a");
  EXPECT_EQ(lines.number(), 1);
  EXPECT_FALSE(lines.past_end());
  for (int number = 2; number <= 4; ++number) {
    EXPECT_EQ(lines.Next(), "");
    EXPECT_TRUE(lines.past_end());
    EXPECT_EQ(lines.number(), number);
  }
}

}  // namespace
}  // namespace pelorin::image
