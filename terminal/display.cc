#include "terminal/display.h"

#include <array>

namespace pelorin::terminal {
namespace {

// Windows-1252 from 0x80 to 0x9F; 0xA0 to 0xFF are Latin-1 as in Unicode.
constexpr char32_t kU = kUndefinedCharacter;
constexpr std::array<char32_t, 32> kHighControlRange = {
    U'\u20AC', kU,        U'\u201A', U'\u0192', U'\u201E', U'\u2026', U'\u2020', U'\u2021',
    U'\u02C6', U'\u2030', U'\u0160', U'\u2039', U'\u0152', kU,        U'\u017D', kU,
    kU,        U'\u2018', U'\u2019', U'\u201C', U'\u201D', U'\u2022', U'\u2013', U'\u2014',
    U'\u02DC', U'\u2122', U'\u0161', U'\u203A', U'\u0153', kU,        U'\u017E', U'\u0178'};
constexpr std::uint8_t kHighControlFirst = 0x80;
constexpr std::uint8_t kLatin1First = 0xA0;

// The Unicode control pictures: U+2400 + code for 0 to 31, U+2421 for DEL.
constexpr char32_t kControlPictures = U'\u2400';
constexpr char32_t kDeletePicture = U'\u2421';
constexpr std::int32_t kFirstPrintable = 32;
constexpr std::int32_t kDelete = 127;

std::string Utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

}  // namespace

char32_t Windows1252Character(std::uint8_t code) {
  if (code >= kHighControlFirst && code < kLatin1First) {
    return kHighControlRange[code - kHighControlFirst];
  }
  return code;
}

std::optional<std::uint8_t> Windows1252Code(char32_t c) {
  if (c < kHighControlFirst || (c >= kLatin1First && c <= 0xFF)) {
    return static_cast<std::uint8_t>(c);
  }
  if (c == kUndefinedCharacter) return std::nullopt;
  for (std::size_t i = 0; i < kHighControlRange.size(); ++i) {
    if (kHighControlRange[i] == c) return static_cast<std::uint8_t>(kHighControlFirst + i);
  }
  return std::nullopt;
}

namespace {

bool IsPictureByte(std::uint8_t code) {
  for (const std::uint8_t picture : kPictureBytes) {
    if (picture == code) return true;
  }
  return false;
}

std::string MakeCharacterText(std::uint8_t code) {
  if (IsPictureByte(code)) return Utf8(kBytePictures + code);
  if (code < kFirstPrintable) return Utf8(kControlPictures + code);
  return Utf8(Windows1252Character(code));
}

// What copying gives for a picture byte: the character the view held for it
// before it had a picture.
std::string CopiedCharacter(std::uint8_t code) {
  if (code == 0) return "";  // a text box cannot hold the character 0
  if (code == kDelete) return Utf8(kDeletePicture);
  return Utf8(Windows1252Character(code));
}

// Index 0 to 255 for the bytes, 256 for kNoByte.
template <typename Make>
std::array<std::string, 257> Table(Make make) {
  std::array<std::string, 257> table;
  for (int b = 0; b < 256; ++b) table[static_cast<std::size_t>(b)] = make(b);
  table[256] = make(kNoByte);
  return table;
}

std::size_t Index(std::int32_t b) {
  return b == kNoByte ? 256 : static_cast<std::uint8_t>(b);
}

}  // namespace

std::string_view NumberText(std::int32_t b) {
  static const auto table = Table([](std::int32_t v) { return std::to_string(v) + ' '; });
  return table[Index(b)];
}

std::string_view CharacterText(std::int32_t b) {
  static const auto table = Table([](std::int32_t v) {
    return MakeCharacterText(v == kNoByte ? kNoByteCode : static_cast<std::uint8_t>(v));
  });
  return table[Index(b)];
}

int CharacterLength(std::int32_t b) {
  return b == 0 ? 0 : 1;
}

std::optional<std::uint8_t> PictureByte(char32_t c) {
  if (c < kBytePictures || c > kBytePictures + 0xFF) return std::nullopt;
  const auto code = static_cast<std::uint8_t>(c - kBytePictures);
  if (!IsPictureByte(code)) return std::nullopt;
  return code;
}

std::string CopiedText(std::string_view line) {
  // A byte picture is three bytes of UTF-8: EF, then 9C to 9F, then one.
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto lead = static_cast<unsigned char>(line[i]);
    if (lead == 0xEF && i + 2 < line.size()) {
      const char32_t c = ((lead & 0x0Fu) << 12) |
                         ((static_cast<unsigned char>(line[i + 1]) & 0x3Fu) << 6) |
                         (static_cast<unsigned char>(line[i + 2]) & 0x3Fu);
      if (const std::optional<std::uint8_t> code = PictureByte(c)) {
        out += CopiedCharacter(*code);
        i += 2;
        continue;
      }
    }
    out.push_back(line[i]);
  }
  return out;
}

std::string_view ControlPictureName(char32_t c) {
  static constexpr std::array<std::string_view, kFirstPrintable> kNames = {
      "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
      "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
      "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
  if (c == kDeletePicture) return "DEL";
  if (c >= kControlPictures && c < kControlPictures + kFirstPrintable) {
    return kNames[c - kControlPictures];
  }
  return {};
}

void ShowReceivedByte(std::int32_t b, ReceiveLines& numbers, ReceiveLines& text) {
  numbers.Append(NumberText(b));
  if (numbers.CurrentLength() > kNumberLineLength) numbers.StartLine();
  if (b != kLineFeed) text.Append(CharacterText(b), CharacterLength(b));
  if (b == kCarriageReturn) text.StartLine();
  if (text.CurrentLength() > kTextLineLength) text.StartLine();
}

}  // namespace pelorin::terminal
