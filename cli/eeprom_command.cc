// `pelorin-cli eeprom read|write|verify FILE`: the chip's 4 KiB of EEPROM
// from and to an Intel HEX file (as avr-objcopy writes a .eeprom section) or
// a raw .bin file.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cli/json_report.h"
#include "cli/progress.h"
#include "cli/readback_command.h"
#include "image/eeprom_file.h"
#include "image/file_name.h"
#include "image/output_file.h"
#include "isp/eeprom.h"

namespace pelorin::cli {
namespace {

namespace isp = pelorin::isp;

// The progress through the pages: `phase`, then "eeprom verify" when the
// count starts again or over another total (the read-back of all 512 pages
// after the write of those that needed it).
isp::EepromProgress Follow(Progress* progress, const std::string& phase) {
  return [progress, phase](int done, int total) {
    if (progress->phase().empty()) {
      progress->Begin(phase, total, isp::kEepromPageBytes);
    } else if (done < progress->done() || total != progress->pages()) {
      progress->Begin("eeprom verify", total, isp::kEepromPageBytes);
    }
    progress->Step(done);
  };
}
// A file's bytes and which of them it holds.
struct EepromFile {
  image::EepromImage image;
  image::EepromHeld held;
};

std::optional<EepromFile> LoadFile(const char* path) {
  EepromFile file;
  std::string reason;
  switch (image::ReadEepromFile(path, &file.image, &reason, &file.held)) {
    case image::EepromFileOutcome::kRead:
      return file;
    case image::EepromFileOutcome::kNotRead:
      PrintReason(std::string("cannot open '") + path + "': " + reason);
      break;
    case image::EepromFileOutcome::kBroken:
      break;  // its box has been printed
  }
  return std::nullopt;
}

// The figures of the --json object.
void Report(const isp::EepromOutcome& outcome, const std::string& action) {
  ReportNumber("bytes", image::kEepromImageSize);
  ReportNumber("pages", isp::kEepromPages);
  ReportNumber("read_rate", outcome.read_rate);
  if (action == "write") {
    ReportNumber("write_rate", outcome.write_rate);
    ReportNumber("pages_written", outcome.pages_written);
    ReportNumber("pages_skipped", outcome.pages_skipped);
    ReportNumber("pages_not_in_file", outcome.pages_not_in_file);
  }
  if (outcome.verified) {
    ReportDifferences(isp::kEepromPages - outcome.pages_not_in_file, outcome.differences);
  }
}

// What a write that ended early holds: ", N of M pages written" (each one
// confirmed, or waited out at a stop).
std::string WrittenPages(const isp::EepromOutcome& outcome) {
  return ", " + std::to_string(outcome.pages_written) + " of " +
         std::to_string(outcome.pages_to_write) + " pages written";
}

// The reason line on standard error; true when there was no failure.
bool Succeeded(const isp::EepromOutcome& outcome, bool writing) {
  if (outcome.status == isp::ReadStatus::kOk) return true;
  const Failure failure = SessionFailure();
  if (outcome.status == isp::ReadStatus::kStopped && failure.stopped) {
    PrintReason(std::string("the EEPROM ") + (writing ? "write" : "read") + " was " +
                failure.cause + "; the board was released" +
                (writing ? WrittenPages(outcome) : ""));
  } else if (outcome.status == isp::ReadStatus::kNoAnswer && !failure.cause.empty()) {
    PrintReason(failure.cause + "; the board was released; " + failure.advice);
  } else if (outcome.status == isp::ReadStatus::kAdapterFailed && failure.adapter) {
    // "...: an adapter call failed" names the call.
    std::string text = isp::EepromStatusText(outcome, writing);
    constexpr std::string_view kUnnamed = "an adapter call failed";
    if (text.ends_with(kUnnamed)) text.resize(text.size() - kUnnamed.size());
    const bool wrote = writing && outcome.pages_written > 0;
    PrintReason(text + failure.cause + (wrote ? WrittenPages(outcome) : "") + "; " +
                failure.advice);
  } else {
    PrintReason(isp::EepromStatusText(outcome, writing));
  }
  return false;
}

int RunEeprom(const Arguments& args) {
  const std::string& action = args.operands[0];
  const std::string& file = args.operands[1];
  const bool verify = args.Has("verify");
  ReportText("command", "eeprom " + action);
  ReportText("file", file);
  if (action != "read" && action != "write" && action != "verify") {
    PrintReason("unknown eeprom action '" + action + "' (read, write or verify)");
    return kExitUsage;
  }
  if (verify && action != "write") {
    PrintReason("--verify is for eeprom write (eeprom verify FILE compares)");
    return kExitUsage;
  }
  if (action == "read") {
    // FILE and its folder are checked before the board is read.
    image::OutputFile out;
    std::string reason;
    if (!StandardOutputFreeFor(file)) return kExitUsage;
    if (!out.Prepare(image::FileName(file), &reason)) {
      PrintCannotWrite(file, reason);
      return kExitUsage;
    }
    if (!PrepareBoard()) return kExitUsage;
    image::EepromImage image;
    Progress progress;
    const isp::EepromOutcome outcome = isp::ReadEeprom(&image, Follow(&progress, "eeprom read"));
    progress.End();
    if (!Succeeded(outcome, false)) return kExitFailed;
    if (!out.Commit(image::EepromFileBytes(file, image), &reason)) {
      PrintCannotWrite(file, reason);
      return kExitUsage;
    }
    // Standard output holds the file itself: the count goes to standard error.
    Report(outcome, action);
    if (out.to_standard_output()) {
      std::fprintf(stderr, "eeprom read: %u bytes\n",
                   static_cast<unsigned>(image::kEepromImageSize));
    } else {
      PrintResult("eeprom read: %u bytes\n", static_cast<unsigned>(image::kEepromImageSize));
    }
    return kExitOk;
  }

  const std::optional<EepromFile> loaded = LoadFile(file.c_str());
  if (!loaded) return kExitUsage;
  if (!PrepareBoard()) return kExitUsage;
  Progress progress;
  const bool writing = action == "write";
  const isp::EepromOutcome outcome =
      writing
          ? isp::WriteEeprom(loaded->image, loaded->held, verify, Follow(&progress, "eeprom write"))
          : isp::VerifyEeprom(loaded->image, loaded->held, Follow(&progress, "eeprom verify"));
  progress.End();
  if (!Succeeded(outcome, writing)) return kExitFailed;
  Report(outcome, action);
  if (writing) {
    PrintResult(
        "eeprom written: %d of %d pages (%d erased already%s)\n", outcome.pages_written,
        isp::kEepromPages, outcome.pages_skipped,
        outcome.pages_not_in_file == 0
            ? ""
            : (", " + std::to_string(outcome.pages_not_in_file) + " not in the file").c_str());
  }
  if (outcome.verified)
    PrintResult("%s",
                isp::VerifyReport(outcome.differences, isp::kEepromPages, isp::kEepromAddressDigits)
                    .c_str());
  return outcome.differences.empty() ? kExitOk : kExitFailed;
}

constexpr Option kEepromOptions[] = {
    {"verify", 0, nullptr,
     "with write: read the whole EEPROM back in the same session and compare"},
    {"json", 0, nullptr, "print the facts as one JSON object"},
};

}  // namespace

extern const Command kEepromCommand = {
    .name = "eeprom",
    .args = "read|write|verify FILE [--verify] [--json]",
    .summary = "the 4 KiB EEPROM from or to FILE (Intel HEX from address 0, or raw .bin)",
    .prints =
        "write writes the bytes FILE holds, in the pages that need it,\n"
        "and keeps every other byte; verify and write --verify compare\n"
        "those bytes and print \"verify ok\" or each differing page",
    .options = kEepromOptions,
    .min_operands = 2,
    .max_operands = 2,
    .run = RunEeprom,
};

}  // namespace pelorin::cli
