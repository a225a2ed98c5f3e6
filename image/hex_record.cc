#include "image/hex_record.h"

#include <algorithm>
#include <cstdio>

namespace pelorin::image {
namespace {

// The digit value of one character of a pair. Upper-case digits and every
// other character follow the same rule (code - 48, then 7 less above 9, all
// modulo 256); lower-case "a" to "f" are read as 10 to 15.
constexpr std::uint8_t DigitValue(unsigned char c) {
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  auto value = static_cast<std::uint8_t>(c - 48);
  if (value > 9) value = static_cast<std::uint8_t>(value - 7);
  return value;
}

constexpr bool HexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

template <typename T, T (*f)(unsigned char)>
constexpr std::array<T, 256> TableOf() {
  std::array<T, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = f(static_cast<unsigned char>(c));
  return table;
}

// A hex digit's value 0 to 15, or kNotANibble for any other character.
constexpr std::uint8_t kNotANibble = 0x10;
constexpr std::uint8_t Nibble(unsigned char c) {
  return HexDigit(c) ? DigitValue(c) : kNotANibble;
}

constexpr auto kDigitValues = TableOf<std::uint8_t, DigitValue>();
constexpr auto kHexDigits = TableOf<bool, HexDigit>();
constexpr auto kNibbles = TableOf<std::uint8_t, Nibble>();

std::uint8_t PairValue(char first, char second) {
  return static_cast<std::uint8_t>(16 * kDigitValues[static_cast<unsigned char>(first)] +
                                   kDigitValues[static_cast<unsigned char>(second)]);
}

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

std::string NotAHexDigit(char c, std::size_t column) {
  const auto code = static_cast<unsigned char>(c);
  const std::string shown =
      code > 0x20 && code < 0x7F ? "'" + std::string(1, c) + "'" : "of code " + Hex(code);
  return "the character " + shown + " at column " + std::to_string(column) + " is not a hex digit";
}

// The first character in columns `from` to `to` (1-based, inclusive) that is
// no hex digit, as an error text; empty when all are.
std::string CheckHexDigits(std::string_view line, std::size_t from, std::size_t to) {
  for (std::size_t column = from; column <= to; ++column) {
    if (!IsHexDigit(line[column - 1])) return NotAHexDigit(line[column - 1], column);
  }
  return {};
}

// The pair at columns `column` and `column + 1` (1-based), both on the line.
std::uint8_t PairAt(std::string_view line, std::size_t column) {
  return PairValue(line[column - 1], line[column]);
}

}  // namespace

bool IsHexDigit(char c) {
  return kHexDigits[static_cast<unsigned char>(c)];
}

std::uint8_t HexPairToByte(std::string_view text) {
  return PairValue(text.empty() ? '\0' : text[0], text.size() < 2 ? '\0' : text[1]);
}

std::string ByteToHexPair(std::uint8_t value) {
  std::string pair(2, '0');
  WriteHexPair(pair.data(), value);
  return pair;
}

void WriteHexPair(char* out, std::uint8_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out[0] = kDigits[value >> 4];
  out[1] = kDigits[value & 0x0F];
}

ParsedRecord ParseHexRecord(std::string_view line) {
  ParsedRecord parsed;
  HexRecord& record = parsed.record;
  if (line.empty()) {
    parsed.error = "the line is empty where a record was expected";
    return parsed;
  }
  if (line[0] != ':') {
    parsed.error = "the line does not start with ':'";
    return parsed;
  }
  const auto too_short = [&] {
    return "the line is too short for a record (" + std::to_string(line.size()) +
           " characters, a record has at least " + std::to_string(kRecordFrameChars) + ")";
  };
  if (line.size() < 3 || !IsHexDigit(line[1]) || !IsHexDigit(line[2])) {
    parsed.error = CheckHexDigits(line, 2, std::min<std::size_t>(line.size(), 3));
    if (parsed.error.empty()) parsed.error = too_short();
    return parsed;
  }
  record.count = PairAt(line, 2);
  const std::size_t length = kRecordFrameChars + 2u * record.count;
  if (line.size() < length) {
    parsed.error = CheckHexDigits(line, 4, line.size());
    if (!parsed.error.empty()) return parsed;
    if (line.size() < kRecordFrameChars) {
      parsed.error = too_short();
    } else {
      parsed.error = "the count " + Hex(record.count) + " runs past the end of the line (" +
                     std::to_string(record.count) + " data bytes need " + std::to_string(length) +
                     " characters, the line has " + std::to_string(line.size()) + ")";
    }
    return parsed;
  }

  // Every pair from the address to the checksum in one pass; a character that
  // is no hex digit sets kNotANibble in `bad`.
  unsigned bad = 0;
  unsigned sum = record.count;
  const auto pair = [&](std::size_t column) {
    const std::uint8_t high = kNibbles[static_cast<unsigned char>(line[column - 1])];
    const std::uint8_t low = kNibbles[static_cast<unsigned char>(line[column])];
    bad |= high | low;
    const auto value = static_cast<std::uint8_t>(high << 4 | (low & 0x0F));
    sum += value;
    return value;
  };
  const std::uint8_t address_high = pair(4);
  record.address = static_cast<std::uint16_t>(address_high << 8 | pair(6));
  record.type = pair(8);
  for (std::size_t i = 0; i < record.count; ++i) record.data[i] = pair(10 + 2 * i);
  const unsigned data_sum = sum;
  const std::uint8_t checksum = pair(length - 1);
  if (bad & kNotANibble) {
    parsed.error = CheckHexDigits(line, 4, length);
    return parsed;
  }
  if ((sum & 0xFF) != 0) {
    const auto expected = static_cast<std::uint8_t>(0x100 - (data_sum & 0xFF));
    parsed.error = "the checksum " + Hex(checksum) + " does not match the record (" +
                   Hex(expected) + " would)";
    return parsed;
  }
  const bool address_record =
      record.type == kSegmentAddressRecord || record.type == kLinearAddressRecord;
  if (address_record && record.count == 1) {
    parsed.error = "an extended address record needs two data bytes, this one has one";
  }
  return parsed;
}

std::string IntelHexText(std::span<const std::uint8_t> bytes) {
  std::string text;
  auto record = [&](std::uint8_t type, std::size_t address, std::span<const std::uint8_t> data) {
    auto sum = static_cast<std::uint8_t>(data.size() + (address >> 8) + (address & 0xFF) + type);
    text += ':' + ByteToHexPair(static_cast<std::uint8_t>(data.size())) +
            ByteToHexPair(static_cast<std::uint8_t>(address >> 8)) +
            ByteToHexPair(static_cast<std::uint8_t>(address & 0xFF)) + ByteToHexPair(type);
    for (std::uint8_t byte : data) {
      text += ByteToHexPair(byte);
      sum = static_cast<std::uint8_t>(sum + byte);
    }
    text += ByteToHexPair(static_cast<std::uint8_t>(-sum)) + "\r\n";
  };
  for (std::size_t at = 0; at < bytes.size(); at += kHexTextRecordBytes) {
    if (at > 0 && at % 0x10000 == 0) {
      const std::uint8_t segment[] = {static_cast<std::uint8_t>(at >> 12), 0x00};
      record(kSegmentAddressRecord, 0, segment);
    }
    record(kDataRecord, at & 0xFFFF,
           bytes.subspan(at, std::min(kHexTextRecordBytes, bytes.size() - at)));
  }
  record(kEndRecord, 0, {});
  return text;
}

}  // namespace pelorin::image
