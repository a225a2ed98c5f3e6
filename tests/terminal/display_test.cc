// The byte-to-display mapping and the line rules of the two receive views.
#include "terminal/display.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "terminal/receive_lines.h"

namespace pelorin::terminal {
namespace {

TEST(CharacterText, ShowsEveryByteAsOneVisibleCharacter) {
  struct Case {
    std::int32_t b;
    const char* shown;
  } cases[] = {
      {0, "\uF700"},
      {1, "\u2401"},
      {9, "\u2409"},
      {13, "\u240D"},
      {27, "\u241B"},
      {31, "\u241F"},
      {32, " "},
      {65, "A"},
      {126, "~"},
      {127, "\uF77F"},
      {0x80, "\u20AC"},
      {0x81, "\uF781"},
      {0x8A, "\u0160"},
      {0x8D, "\uF78D"},
      {0x8F, "\uF78F"},
      {0x90, "\uF790"},
      {0x91, "\u2018"},
      {0x99, "\u2122"},
      {0x9D, "\uF79D"},
      {0x9F, "\u0178"},
      {0xA0, "\uF7A0"},
      {0xAC, "\u00AC"},
      {0xAD, "\uF7AD"},
      {0xAE, "\u00AE"},
      {0xB5, "\u00B5"},
      {0xE4, "\u00E4"},
      {255, "\u00FF"},
      // A read that gave no byte shows as the character of code 255.
      {kNoByte, "\u00FF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharacterText(c.b), c.shown) << c.b;
  }
}

TEST(ControlPictureName, NamesTheCodeOfEachControlPictureAndNothingElse) {
  struct Case {
    char32_t c;
    const char* name;
  } cases[] = {
      {U'\u2401', "SOH"}, {U'\u2408', "BS"},  {U'\u2409', "HT"},  {U'\u240A', "LF"},
      {U'\u240D', "CR"},  {U'\u241A', "SUB"}, {U'\u241B', "ESC"}, {U'\u241F', "US"},
      {U'\u2421', "DEL"}, {U'\u2420', ""},    {U'\u2422', ""},    {U'A', ""},
      {U'\r', ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ControlPictureName(c.c), c.name) << static_cast<std::uint32_t>(c.c);
  }
}

TEST(NumberText, IsTheDecimalValueAndABlank) {
  struct Case {
    std::int32_t b;
    const char* shown;
  } cases[] = {{0, "0 "}, {7, "7 "}, {72, "72 "}, {200, "200 "}, {255, "255 "}, {kNoByte, "-1 "}};
  for (const Case& c : cases) {
    EXPECT_EQ(NumberText(c.b), c.shown) << c.b;
  }
}

TEST(Windows1252, EveryDefinedCodeRoundTripsThroughItsCharacter) {
  int undefined = 0;
  for (int code = 0; code < 256; ++code) {
    const char32_t c = Windows1252Character(static_cast<std::uint8_t>(code));
    if (c == kUndefinedCharacter) {
      ++undefined;
      continue;
    }
    EXPECT_EQ(Windows1252Code(c), code) << code;
  }
  EXPECT_EQ(undefined, 5);
}

TEST(Windows1252, CharactersOutsideTheSetHaveNoCode) {
  for (char32_t c :
       {U'\u0081', U'\u009D', U'\u0100', U'\u20AD', U'\u2401', U'\uFFFD', U'\U0001F600'}) {
    EXPECT_EQ(Windows1252Code(c), std::nullopt) << static_cast<std::uint32_t>(c);
  }
  EXPECT_EQ(Windows1252Code(U'\u20AC'), 0x80);
  EXPECT_EQ(Windows1252Code(U'\u00E4'), 0xE4);
  EXPECT_EQ(Windows1252Code(U'\r'), 13);
}

// The views after a run of received bytes, with their current lines' indices.
struct Shown {
  std::vector<std::string> numbers;
  std::vector<std::string> text;
};

std::vector<std::string> All(const ReceiveLines& model) {
  std::vector<std::string> lines;
  for (int i = 0; i < model.LineCount(); ++i) lines.push_back(model.Line(i));
  return lines;
}

Shown Show(const std::vector<std::int32_t>& bytes) {
  ReceiveLines numbers;
  ReceiveLines text;
  for (std::int32_t b : bytes) ShowReceivedByte(b, numbers, text);
  return {All(numbers), All(text)};
}

std::vector<std::int32_t> Repeated(std::int32_t b, int times) {
  return std::vector<std::int32_t>(static_cast<std::size_t>(times), b);
}

std::string Letters(int count) {
  std::string letters;
  for (int i = 0; i < count; ++i) letters.push_back(static_cast<char>('a' + i % 26));
  return letters;
}

std::vector<std::int32_t> Bytes(const std::string& text) {
  return std::vector<std::int32_t>(text.begin(), text.end());
}

TEST(LineRules, CarriageReturnStaysAtTheEndOfTheLineItClosesAndLineFeedIsNotShown) {
  struct Case {
    const char* what;
    std::vector<std::int32_t> bytes;
    Shown shown;
  } cases[] = {
      {"CR LF", {72, 105, 13, 10}, {{"72 105 13 10 "}, {"Hi\u240D", ""}}},
      {"lone CR", {72, 13, 105}, {{"72 13 105 "}, {"H\u240D", "i"}}},
      {"lone LF", {72, 10, 105}, {{"72 10 105 "}, {"Hi"}}},
      {"LF CR", {10, 13}, {{"10 13 "}, {"\u240D", ""}}},
      {"zero", {0}, {{"0 "}, {"\uF700"}}},  // its byte picture
      {"no byte", {kNoByte, 65}, {{"-1 65 "}, {"\u00FFA"}}},
      {"nothing", {}, {{""}, {""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Shown shown = Show(c.bytes);
    EXPECT_EQ(shown.numbers, c.shown.numbers);
    EXPECT_EQ(shown.text, c.shown.text);
  }
}

TEST(LineRules, TextLinesCloseOnceLongerThanTwentyFiveCharacters) {
  const std::string letters = Letters(27);
  Shown shown = Show(Bytes(letters));
  EXPECT_EQ(shown.text, (std::vector<std::string>{letters.substr(0, 26), "a"}));

  // Characters, not bytes: the control pictures and Windows-1252 letters are
  // three and two bytes of UTF-8 each.
  shown = Show(Repeated(0xE4, 27));
  ASSERT_EQ(shown.text.size(), 2u);
  EXPECT_EQ(shown.text[0].size(), 26u * 2);
  shown = Show(Repeated(27, 26));
  EXPECT_EQ(shown.text.size(), 2u);
  EXPECT_EQ(shown.text[1], "");

  // A CR as the 26th character closes the line once.
  std::vector<std::int32_t> bytes = Bytes(Letters(25));
  bytes.push_back(13);
  bytes.push_back(65);
  shown = Show(bytes);
  EXPECT_EQ(shown.text, (std::vector<std::string>{Letters(25) + "\u240D", "A"}));
}

// Copying a line gives each byte picture as the character its byte has in
// text; a picture counts as one character of its line, but the 0's none.
TEST(BytePictures, CopyAsTheirBytesCharactersAndZeroCountsForNothing) {
  struct Case {
    std::uint8_t b;
    const char* copied;
  } cases[] = {{0x00, ""},       {0x7F, "\u2421"}, {0x81, "\uFFFD"},
               {0x8D, "\uFFFD"}, {0x8F, "\uFFFD"}, {0x90, "\uFFFD"},
               {0x9D, "\uFFFD"}, {0xA0, "\u00A0"}, {0xAD, "\u00AD"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.b});
    const std::string shown(CharacterText(c.b));
    EXPECT_EQ(PictureByte(kBytePictures + c.b), c.b);
    EXPECT_EQ(CopiedText("a" + shown + "b"), std::string("a") + c.copied + "b");
    EXPECT_EQ(CharacterLength(c.b), c.b == 0 ? 0 : 1);
  }
  // Any other private-use character, and every other byte's, stays itself.
  EXPECT_EQ(PictureByte(kBytePictures + 0x41), std::nullopt);
  EXPECT_EQ(PictureByte(U'\u20AC'), std::nullopt);
  EXPECT_EQ(CopiedText("\uF741\u20AC\u240D\u00E4"), "\uF741\u20AC\u240D\u00E4");

  // 25 letters, each with a 0 after it, still make one line, as they did
  // when the 0 showed nothing; a 26th letter closes it.
  std::vector<std::int32_t> bytes;
  for (const char letter : Letters(25)) {
    bytes.push_back(letter);
    bytes.push_back(0);
  }
  Shown shown = Show(bytes);
  ASSERT_EQ(shown.text.size(), 1u);
  EXPECT_EQ(CopiedText(shown.text[0]), Letters(25));
  bytes.push_back('z');
  shown = Show(bytes);
  ASSERT_EQ(shown.text.size(), 2u);
  EXPECT_EQ(shown.text[1], "");
}

TEST(LineRules, NumberLinesCloseOnceLongerThanFortyCharacters) {
  struct Case {
    std::int32_t b;
    int count;
    std::size_t first_line_length;
  } cases[] = {{200, 11, 44}, {7, 21, 42}, {42, 14, 42}, {kNoByte, 14, 42}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.b);
    Shown shown = Show(Repeated(c.b, c.count));
    ASSERT_EQ(shown.numbers.size(), 2u);
    EXPECT_EQ(shown.numbers[0].size(), c.first_line_length);
    EXPECT_EQ(shown.numbers[1], "");

    shown = Show(Repeated(c.b, c.count - 1));
    EXPECT_EQ(shown.numbers.size(), 1u);
  }
}

}  // namespace
}  // namespace pelorin::terminal
