// The state files' text: the fuse line and the event log's lines, the same
// on every platform (the files themselves: posix/board_state.cc).
#include <cstdio>

#include "sim/board_state.h"

namespace pelorin::sim {
namespace {

bool ParseHexByte(std::string_view text, std::uint8_t* value) {
  if (text.size() != 4 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  int result = 0;
  for (char c : text.substr(2)) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    result = result * 16 + digit;
  }
  *value = static_cast<std::uint8_t>(result);
  return true;
}

}  // namespace

std::string FusesLine(const Fuses& fuses) {
  char text[64];
  std::snprintf(text, sizeof text, "low 0x%02X high 0x%02X extended 0x%02X lock 0x%02X", fuses.low,
                fuses.high, fuses.extended, fuses.lock);
  return text;
}

std::optional<Fuses> ParseFusesLine(std::string_view text) {
  if (text.ends_with("\r\n")) {
    text.remove_suffix(2);
  } else if (text.ends_with('\n')) {
    text.remove_suffix(1);
  }
  // "low 0xXX high 0xXX extended 0xXX lock 0xXX": fixed words, four bytes.
  constexpr std::string_view kWords[] = {"low ", " high ", " extended ", " lock "};
  Fuses fuses;
  std::uint8_t* values[] = {&fuses.low, &fuses.high, &fuses.extended, &fuses.lock};
  for (int i = 0; i < 4; ++i) {
    if (!text.starts_with(kWords[i])) return std::nullopt;
    text.remove_prefix(kWords[i].size());
    if (text.size() < 4 || !ParseHexByte(text.substr(0, 4), values[i])) return std::nullopt;
    text.remove_prefix(4);
  }
  if (!text.empty()) return std::nullopt;
  return fuses;
}

bool IsEventLine(std::string_view line) {
  constexpr std::string_view kPrefixes[] = {"page ",          "eeprom ", "fuse low ",  "fuse high ",
                                            "fuse extended ", "lock ",   "violation: "};
  if (line == "enable" || line == "erase" || line == "release") return true;
  for (std::string_view prefix : kPrefixes) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace pelorin::sim
