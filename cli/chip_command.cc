// `pelorin-cli fuses set`, `erase` and `lock`: any fuse values after the
// board-safety check, chip erase on its own, the lock bits. Each prints
// what the chip holds afterwards as `info` does (one fact a line, or with
// --json one JSON object); `erase` prints one line.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/json_report.h"
#include "isp/chip_settings.h"

namespace pelorin::cli {
namespace {

namespace isp = pelorin::isp;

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

// The reason line of a settings command that failed: a stop with its signal
// and what was written before it.
void PrintSettingsFailure(const isp::SettingsOutcome& outcome, int mode = 0) {
  const Failure failure = SessionFailure();
  if (outcome.status == isp::ReadStatus::kStopped && failure.stopped) {
    PrintReason("the command was " + failure.cause + "; the board was released" +
                isp::WrittenText(outcome));
    return;
  }
  std::string text = isp::SettingsStatusText(outcome, mode);
  if (outcome.status == isp::ReadStatus::kAdapterFailed && !outcome.written.empty()) {
    text += isp::WrittenText(outcome);
  }
  PrintReason(text);
}

void PrintFacts(const isp::ChipBytes& chip) {
  ReportMembers(isp::ChipFactsJson(chip));
  PrintResult("%s", isp::ChipFactLines(chip).c_str());
}

int RunFusesSet(const Arguments& args) {
  isp::FuseValues values;
  const bool verify = args.Has("verify");
  const bool force = args.Has("force");
  for (const auto& [name, byte] : {std::pair{"low", &values.low}, std::pair{"high", &values.high},
                                   std::pair{"extended", &values.extended}}) {
    if (!args.Has(name)) continue;
    *byte = ParseFuseByte(args.Value(name).c_str());
    if (!*byte) {
      PrintReason(std::string("--") + name + " needs a byte, as in --" + name + " 0xE2, not '" +
                  args.Value(name) + "'");
      return kExitUsage;
    }
  }
  if (!values.low && !values.high && !values.extended) {
    PrintReason("fuses set needs --low, --high or --extended");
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
      JsonReportReason(check.refusals.front());
      std::fprintf(stderr, "pelorin-cli: nothing written (--force writes these values)\n");
      return kExitUsage;
    }
  }
  if (!PrepareBoard()) return kExitUsage;
  const isp::SettingsOutcome outcome = isp::WriteFuseValues(values);
  if (outcome.status != isp::ReadStatus::kOk) {
    PrintSettingsFailure(outcome);
    return kExitFailed;
  }
  PrintFacts(outcome.after);
  if (!verify) return kExitOk;
  const isp::ChipBytes expected = isp::ExpectedFuses(values, outcome.before);
  bool same = true;
  auto compare = [&](const char* name, const std::optional<std::uint8_t>& given, int want,
                     int read) {
    if (!given || want == read) return;
    PrintResult("%s fuse: expected 0x%02X, read 0x%02X\n", name, want, read);
    if (same) {
      char text[64];
      std::snprintf(text, sizeof text, "verify failed: %s fuse: expected 0x%02X, read 0x%02X", name,
                    want, read);
      JsonReportReason(text);
    }
    same = false;
  };
  compare("low", values.low, expected.low, outcome.after.low);
  compare("high", values.high, expected.high, outcome.after.high);
  compare("extended", values.extended, expected.extended, outcome.after.extended);
  PrintResult("%s\n", same ? isp::kVerifyOkText : "verify failed");
  ReportFlag("verify", same);
  return same ? kExitOk : kExitFailed;
}

int RunErase(const Arguments&) {
  if (!PrepareBoard()) return kExitUsage;
  const isp::SettingsOutcome outcome = isp::EraseChip();
  if (outcome.status != isp::ReadStatus::kOk) {
    PrintSettingsFailure(outcome);
    return kExitFailed;
  }
  const bool eesave = (outcome.before.high & 0x08) == 0;
  PrintResult("erase ok: flash erased, EEPROM %s, lock bits cleared (lock byte 0x%02X)\n",
              eesave ? "kept (EESAVE programmed)" : "erased", outcome.after.lock);
  char lock[8];
  std::snprintf(lock, sizeof lock, "0x%02X", static_cast<unsigned>(outcome.after.lock));
  ReportFlag("flash_erased", true);
  ReportFlag("eeprom_kept", eesave);
  ReportText("lock_byte", lock);
  return kExitOk;
}

int RunLock(const Arguments& args) {
  const std::string& text = args.operands[0];
  if (text != "1" && text != "2" && text != "3") {
    PrintReason("unknown lock mode '" + text + "' (1, 2 or 3)");
    return kExitUsage;
  }
  const std::optional<int> mode = text[0] - '0';
  if (!PrepareBoard()) return kExitUsage;
  const isp::SettingsOutcome outcome = isp::WriteLockMode(*mode);
  if (outcome.status != isp::ReadStatus::kOk || outcome.lock_lowered) {
    PrintSettingsFailure(outcome, *mode);
    return kExitFailed;
  }
  PrintFacts(outcome.after);
  ReportNumber("lock_mode", isp::LockMode(outcome.after.lock));
  if (isp::LockMode(outcome.after.lock) == *mode) return kExitOk;
  PrintReason("the chip reads lock mode " + std::to_string(isp::LockMode(outcome.after.lock)) +
              " after the write");
  return kExitFailed;
}

constexpr Option kFusesSetOptions[] = {
    {"low", 0, "0xNN", "the low fuse: CKDIV8, CKOUT, SUT, CKSEL"},
    {"high", 0, "0xNN", "the high fuse: OCDEN, JTAGEN, SPIEN, WDTON, EESAVE, BOOTSZ, BOOTRST"},
    {"extended", 0, "0xNN", "the extended fuse: BODLEVEL"},
    {"verify", 0, nullptr, "compare the bytes read back after the writes"},
    {"force", 0, nullptr,
     "write values the board-safety check refuses, after saying what they risk"},
    {"json", 0, nullptr, "print the facts as one JSON object"},
};
constexpr Option kLockOptions[] = {
    {"json", 0, nullptr, "print the facts as one JSON object"},
};
constexpr Option kEraseOptions[] = {
    {"json", 0, nullptr, "one JSON object in place of the line"},
};

}  // namespace

extern const Command kFusesSetCommand = {
    .name = "fuses set",
    .args = "--low|--high|--extended 0xNN... [--verify] [--force] [--json]",
    .summary = "write the fuse bytes given; values that would lose the board are refused",
    .prints =
        "prints the chip's facts afterwards as info does;\n"
        "--json prints one JSON object instead",
    .options = kFusesSetOptions,
    .run = RunFusesSet,
};

extern const Command kEraseCommand = {
    .name = "erase",
    .args = "[--json]",
    .summary = "Chip Erase: flash, EEPROM (unless EESAVE) and lock bits",
    .prints = "prints \"erase ok: ...\"",
    .options = kEraseOptions,
    .run = RunErase,
};

extern const Command kLockCommand = {
    .name = "lock",
    .args = "1|2|3 [--json]",
    .summary = "program the lock bits, never lower than the chip's",
    .prints = "prints the chip's facts afterwards as info does",
    .options = kLockOptions,
    .min_operands = 1,
    .max_operands = 1,
    .run = RunLock,
};

}  // namespace pelorin::cli
