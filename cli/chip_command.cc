// `pelorin-cli fuses set`, `erase` and `lock`: any fuse values after the
// board-safety check, chip erase on its own, the lock bits. Each prints
// what the chip holds afterwards as `info` does (one fact a line, or with
// --json one JSON object); `erase` prints one line.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "board/board_choice.h"
#include "cli/chip_commands.h"
#include "isp/chip_settings.h"

namespace pelorin::cli {
namespace {

namespace isp = pelorin::isp;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kFusesSetUsage =
    "usage: pelorin-cli fuses set [--low 0xNN] [--high 0xNN] [--extended 0xNN]\n"
    "                             [--verify] [--force] [--json]\n"
    "Writes only the fuse bytes given. Values that would leave the board without a\n"
    "clock or unreachable by this tool are refused, one line each, and nothing is\n"
    "written; --force writes them after saying what they risk. SPIEN cannot be\n"
    "changed by serial programming and is named as ignored. Prints the chip's\n"
    "facts afterwards as info does; --verify compares the bytes read back.\n";
constexpr const char* kEraseUsage =
    "usage: pelorin-cli erase\n"
    "Chip Erase: the flash and, unless EESAVE is programmed, the EEPROM become\n"
    "0xFF; the lock bits are cleared.\n";
constexpr const char* kLockUsage =
    "usage: pelorin-cli lock 1|2|3 [--json]\n"
    "Lock mode 1: no lock; 2: no further programming of flash and EEPROM, fuses\n"
    "locked; 3: as 2, and no verification. A lock is never lowered: only erase\n"
    "clears it. Prints the chip's facts afterwards as info does.\n";

bool IsHelp(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

// "0xNN" (one or two hexadecimal digits).
std::optional<std::uint8_t> ParseFuseByte(const char* text) {
  const std::size_t n = std::strlen(text);
  if (n < 3 || n > 4 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 2; i < n; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<std::uint8_t>(value);
}

void PrintFacts(const isp::ChipBytes& chip, bool json) {
  if (json) {
    std::printf("%s\n", isp::ChipFactsJson(chip).c_str());
  } else {
    std::printf("%s", isp::ChipFactLines(chip).c_str());
  }
}

}  // namespace

bool PrepareBoardOrSay() {
  const std::string error = pelorin::board::PrepareBoard();
  if (error.empty()) return true;
  std::fprintf(stderr, "pelorin-cli: %s\n", error.c_str());
  return false;
}

int RunFusesSet(std::span<char*> args) {
  isp::FuseValues values;
  bool verify = false;
  bool force = false;
  bool json = false;
  bool usage = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const char* arg = args[i];
    if (IsHelp(arg)) {
      std::printf("%s", kFusesSetUsage);
      return kExitOk;
    }
    std::optional<std::uint8_t>* byte = std::strcmp(arg, "--low") == 0        ? &values.low
                                        : std::strcmp(arg, "--high") == 0     ? &values.high
                                        : std::strcmp(arg, "--extended") == 0 ? &values.extended
                                                                              : nullptr;
    if (byte != nullptr) {
      std::optional<std::uint8_t> value;
      if (i + 1 < args.size()) value = ParseFuseByte(args[++i]);
      if (!value) {
        std::fprintf(stderr, "pelorin-cli: %s needs a byte, as in %s 0xE2\n", arg, arg);
        return kExitUsage;
      }
      *byte = value;
    } else if (std::strcmp(arg, "--verify") == 0) {
      verify = true;
    } else if (std::strcmp(arg, "--force") == 0) {
      force = true;
    } else if (std::strcmp(arg, "--json") == 0) {
      json = true;
    } else {
      usage = true;
    }
  }
  if (usage || (!values.low && !values.high && !values.extended)) {
    std::fprintf(stderr, "%s", kFusesSetUsage);
    return kExitUsage;
  }

  const isp::FuseCheck check = isp::CheckFuseValues(values);
  for (const std::string& note : check.notes)
    std::fprintf(stderr, "pelorin-cli: %s\n", note.c_str());
  if (!check.refusals.empty()) {
    for (const std::string& line : check.refusals) {
      std::fprintf(stderr, "pelorin-cli: %s%s\n", force ? "--force: writing all the same: " : "",
                   line.c_str());
    }
    if (!force) {
      std::fprintf(stderr, "pelorin-cli: nothing written (--force writes these values)\n");
      return kExitUsage;
    }
  }
  if (!PrepareBoardOrSay()) return kExitUsage;
  const isp::SettingsOutcome outcome = isp::WriteFuseValues(values);
  if (outcome.status != isp::ReadStatus::kOk) {
    std::fprintf(stderr, "pelorin-cli: %s\n", isp::SettingsStatusText(outcome).c_str());
    return kExitFailed;
  }
  PrintFacts(outcome.after, json);
  if (!verify) return kExitOk;
  const isp::ChipBytes expected = isp::ExpectedFuses(values, outcome.before);
  bool same = true;
  auto compare = [&](const char* name, const std::optional<std::uint8_t>& given, int want,
                     int read) {
    if (!given || want == read) return;
    std::fprintf(json ? stderr : stdout, "%s fuse: expected 0x%02X, read 0x%02X\n", name, want,
                 read);
    same = false;
  };
  compare("low", values.low, expected.low, outcome.after.low);
  compare("high", values.high, expected.high, outcome.after.high);
  compare("extended", values.extended, expected.extended, outcome.after.extended);
  if (!json) std::printf("%s\n", same ? isp::kVerifyOkText : "verify failed");
  return same ? kExitOk : kExitFailed;
}

int RunErase(std::span<char*> args) {
  if (args.size() == 1 && IsHelp(args[0])) {
    std::printf("%s", kEraseUsage);
    return kExitOk;
  }
  if (!args.empty()) {
    std::fprintf(stderr, "%s", kEraseUsage);
    return kExitUsage;
  }
  if (!PrepareBoardOrSay()) return kExitUsage;
  const isp::SettingsOutcome outcome = isp::EraseChip();
  if (outcome.status != isp::ReadStatus::kOk) {
    std::fprintf(stderr, "pelorin-cli: %s\n", isp::SettingsStatusText(outcome).c_str());
    return kExitFailed;
  }
  const bool eesave = (outcome.before.high & 0x08) == 0;
  std::printf("erase ok: flash erased, EEPROM %s, lock bits cleared (lock byte 0x%02X)\n",
              eesave ? "kept (EESAVE programmed)" : "erased", outcome.after.lock);
  return kExitOk;
}

int RunLock(std::span<char*> args) {
  std::optional<int> mode;
  bool json = false;
  bool usage = false;
  for (const char* arg : args) {
    if (IsHelp(arg)) {
      std::printf("%s", kLockUsage);
      return kExitOk;
    }
    if (std::strcmp(arg, "--json") == 0) {
      json = true;
    } else if (!mode && (std::strcmp(arg, "1") == 0 || std::strcmp(arg, "2") == 0 ||
                         std::strcmp(arg, "3") == 0)) {
      mode = arg[0] - '0';
    } else {
      usage = true;
    }
  }
  if (usage || !mode) {
    std::fprintf(stderr, "%s", kLockUsage);
    return kExitUsage;
  }
  if (!PrepareBoardOrSay()) return kExitUsage;
  const isp::SettingsOutcome outcome = isp::WriteLockMode(*mode);
  if (outcome.status != isp::ReadStatus::kOk || outcome.lock_lowered) {
    std::fprintf(stderr, "pelorin-cli: %s\n", isp::SettingsStatusText(outcome, *mode).c_str());
    return kExitFailed;
  }
  PrintFacts(outcome.after, json);
  return isp::LockMode(outcome.after.lock) == *mode ? kExitOk : kExitFailed;
}

}  // namespace pelorin::cli
