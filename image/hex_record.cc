#include "image/hex_record.h"

#include <algorithm>
#include <cstdio>

namespace pelorin::image {
namespace {

// The digit value of one character of a pair. Upper-case digits and every
// other character follow the same rule (code - 48, then 7 less above 9, all
// modulo 256); lower-case "a" to "f" are read as 10 to 15.
std::uint8_t DigitValue(unsigned char c) {
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  auto value = static_cast<std::uint8_t>(c - 48);
  if (value > 9) value = static_cast<std::uint8_t>(value - 7);
  return value;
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

// The pair at columns `column` and `column + 1` (1-based).
std::uint8_t PairAt(std::string_view line, std::size_t column) {
  return HexPairToByte(line.substr(column - 1, 2));
}

}  // namespace

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

std::uint8_t HexPairToByte(std::string_view text) {
  const unsigned char first = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
  const unsigned char second = text.size() < 2 ? 0 : static_cast<unsigned char>(text[1]);
  return static_cast<std::uint8_t>(16 * DigitValue(first) + DigitValue(second));
}

std::string ByteToHexPair(std::uint8_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[value >> 4], kDigits[value & 0x0F]};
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
  if (line.size() < 3) {
    parsed.error = CheckHexDigits(line, 2, line.size());
    if (parsed.error.empty()) parsed.error = too_short();
    return parsed;
  }
  parsed.error = CheckHexDigits(line, 2, 3);
  if (!parsed.error.empty()) return parsed;

  record.count = PairAt(line, 2);
  const std::size_t length = kRecordFrameChars + 2u * record.count;
  parsed.error = CheckHexDigits(line, 4, std::min(line.size(), length));
  if (!parsed.error.empty()) return parsed;
  if (line.size() < kRecordFrameChars) {
    parsed.error = too_short();
    return parsed;
  }
  if (line.size() < length) {
    parsed.error = "the count " + Hex(record.count) + " runs past the end of the line (" +
                   std::to_string(record.count) + " data bytes need " + std::to_string(length) +
                   " characters, the line has " + std::to_string(line.size()) + ")";
    return parsed;
  }

  record.address = static_cast<std::uint16_t>(PairAt(line, 4) << 8 | PairAt(line, 6));
  record.type = PairAt(line, 8);
  unsigned sum = record.count + (record.address >> 8) + (record.address & 0xFF) + record.type;
  for (std::size_t i = 0; i < record.count; ++i) {
    record.data[i] = PairAt(line, 10 + 2 * i);
    sum += record.data[i];
  }
  const std::uint8_t checksum = PairAt(line, length - 1);
  const auto expected = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
  if (checksum != expected) {
    parsed.error = "the checksum " + Hex(checksum) + " does not match the record (" +
                   Hex(expected) + " would)";
    return parsed;
  }
  const bool address_record =
      record.type == kSegmentAddressRecord || record.type == kLinearAddressRecord;
  if (address_record && record.count == 1) {
    parsed.error = "an extended address record needs two data bytes, this one has one";
    return parsed;
  }
  return parsed;
}

}  // namespace pelorin::image
