#include "serial/mode_text.h"

#include <array>

namespace pelorin::serial {
namespace {

constexpr std::size_t kMostFields = 4;  // rate, parity, data bits, stop bits
// Ten digits could overflow a 32-bit rate; no rate needs more than nine.
constexpr std::size_t kMostRateDigits = 9;

std::string_view TrimBlanks(std::string_view field) {
  while (!field.empty() && (field.front() == ' ' || field.front() == '\t')) field.remove_prefix(1);
  while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.remove_suffix(1);
  return field;
}

std::optional<std::uint32_t> ParseDecimal(std::string_view field) {
  if (field.empty() || field.size() > kMostRateDigits) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

std::optional<Parity> ParseParity(std::string_view field) {
  if (field.size() != 1) return std::nullopt;
  switch (field[0] | 0x20) {
    case 'n':
      return Parity::kNone;
    case 'o':
      return Parity::kOdd;
    case 'e':
      return Parity::kEven;
    case 'm':
      return Parity::kMark;
    case 's':
      return Parity::kSpace;
  }
  return std::nullopt;
}

}  // namespace

std::optional<LineSettings> ParseModeText(std::string_view text) {
  std::array<std::string_view, kMostFields> fields;
  std::size_t count = 0;
  for (;;) {
    const std::size_t comma = text.find(',');
    if (count == kMostFields) return std::nullopt;
    fields[count++] = TrimBlanks(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }

  LineSettings settings;
  settings.baud_rate = ParseDecimal(fields[0]);
  if (!settings.baud_rate) return std::nullopt;
  if (count > 1) {
    settings.parity = ParseParity(fields[1]);
    if (!settings.parity) return std::nullopt;
  }
  if (count > 2) {
    const std::optional<std::uint32_t> bits = ParseDecimal(fields[2]);
    if (!bits || *bits < 5 || *bits > 8) return std::nullopt;
    settings.data_bits = static_cast<int>(*bits);
  }
  if (count > 3) {
    const std::optional<std::uint32_t> bits = ParseDecimal(fields[3]);
    if (!bits || (*bits != 1 && *bits != 2)) return std::nullopt;
    settings.stop_bits = static_cast<int>(*bits);
  }
  return settings;
}

}  // namespace pelorin::serial
