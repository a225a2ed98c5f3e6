// What the state directory's files hold, the same on every platform: the
// fuse line and the event log's lines, and the loads, saves and refreshes
// of flash.bin, eeprom.bin and fuses.txt over the platform's file calls
// (posix/board_state.cc, win32/board_state.cc: ReadWhole, StampOf, Replace).
#include <cstdio>

#include "sim/board_state.h"
#include "sim/isp_target.h"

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

bool BoardState::LoadPresent(const Present& present, ChipMemory* memory, std::string* error) {
  if (present.flash && !LoadFlash(memory, error)) return false;
  if (present.eeprom && !LoadEeprom(memory, error)) return false;
  return !present.fuses || LoadFuses(memory, error);
}

bool BoardState::MakeMissing(const Present& present, const Fuses& new_fuses, ChipMemory* memory,
                             std::string* error) {
  if (!present.flash) {
    memory->flash.assign(kFlashBytes, 0xFF);
    if (!SaveFlash(*memory, error)) return false;
  }
  if (!present.eeprom) {
    memory->eeprom.assign(kEepromBytes, 0xFF);
    if (!SaveEeprom(*memory, error)) return false;
  }
  if (!present.fuses) {
    memory->fuses = new_fuses;
    if (!SaveFuses(new_fuses, error)) return false;
  }
  return true;
}

bool BoardState::LoadFlash(ChipMemory* memory, std::string* error) {
  const std::filesystem::path path = PathOf(kFlashFile);
  std::vector<char> data;
  if (!ReadWhole(kFlashFile, &data, &flash_stamp_, error)) return false;
  if (data.size() != kFlashBytes) {
    *error = path.string() + ": " + std::to_string(data.size()) +
             " bytes, but the board's flash has " + std::to_string(kFlashBytes) + kLeftAlone;
    flash_stamp_ = {};
    return false;
  }
  memory->flash.assign(data.begin(), data.end());
  return true;
}

bool BoardState::LoadEeprom(ChipMemory* memory, std::string* error) {
  const std::filesystem::path path = PathOf(kEepromFile);
  std::vector<char> data;
  if (!ReadWhole(kEepromFile, &data, &eeprom_stamp_, error)) return false;
  if (data.size() != kEepromBytes) {
    *error = path.string() + ": " + std::to_string(data.size()) +
             " bytes, but the board's EEPROM has " + std::to_string(kEepromBytes) + kLeftAlone;
    eeprom_stamp_ = {};
    return false;
  }
  memory->eeprom.assign(data.begin(), data.end());
  return true;
}

bool BoardState::LoadFuses(ChipMemory* memory, std::string* error) {
  const std::filesystem::path path = PathOf(kFusesFile);
  std::vector<char> data;
  if (!ReadWhole(kFusesFile, &data, &fuses_stamp_, error)) return false;
  std::optional<Fuses> fuses = ParseFusesLine(std::string_view(data.data(), data.size()));
  if (!fuses) {
    *error = path.string() + ": not a fuse line (\"low 0xXX high 0xXX extended 0xXX lock 0xXX\")" +
             kLeftAlone;
    fuses_stamp_ = {};
    return false;
  }
  memory->fuses = WithUnusedBitsSet(*fuses);
  return true;
}

bool BoardState::Refresh(ChipMemory* memory, std::string* error) {
  Stamp now;
  if (!StampOf(kFlashFile, &now, error)) return false;
  if (!(now == flash_stamp_) && !LoadFlash(memory, error)) return false;
  if (!StampOf(kEepromFile, &now, error)) return false;
  if (!(now == eeprom_stamp_) && !LoadEeprom(memory, error)) return false;
  if (!StampOf(kFusesFile, &now, error)) return false;
  if (!(now == fuses_stamp_) && !LoadFuses(memory, error)) return false;
  return true;
}

bool BoardState::SaveFlash(const ChipMemory& memory, std::string* error) {
  return Replace(kFlashFile, memory.flash.data(), memory.flash.size(), &flash_stamp_, error);
}

bool BoardState::SaveEeprom(const ChipMemory& memory, std::string* error) {
  return Replace(kEepromFile, memory.eeprom.data(), memory.eeprom.size(), &eeprom_stamp_, error);
}

bool BoardState::SaveFuses(const Fuses& fuses, std::string* error) {
  const std::string line = FusesLine(fuses) + "\n";
  return Replace(kFusesFile, line.data(), line.size(), &fuses_stamp_, error);
}

}  // namespace pelorin::sim
