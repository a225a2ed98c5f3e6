// pelorin-cli info and verify: reading the board back.
#include "cli/readback_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "cli/command.h"
#include "cli/json_report.h"
#include "cli/progress.h"
#include "image/file_name.h"
#include "image/hex_loader.h"
#include "image/hex_record.h"
#include "image/output_file.h"
#include "isp/adapter_pace.h"

namespace pelorin::cli {
namespace {

void PrintPace(const isp::AdapterPace& pace) {
  if (!pace.measured) {
    std::fprintf(stderr, "adapter: pace not measured, rates for 16 line states a baud\n");
    return;
  }
  std::fprintf(stderr, "adapter: %.0f line states/s at %u baud (%.1f a baud), rates for %.1f\n",
               pace.states_per_s, static_cast<unsigned>(isp::kPaceProbeRate),
               pace.states_per_s / isp::kPaceProbeRate, pace.states_per_baud);
}

int RunInfo(const Arguments& args) {
  ShowPaceWhenVerbose(args);
  if (!PrepareBoard()) return kExitUsage;
  isp::ChipBytes chip;
  const isp::ReadStatus status = isp::ReadBoard(&chip);
  if (status == isp::ReadStatus::kOk || status == isp::ReadStatus::kNotBoardChip) {
    ReportMembers(isp::ChipFactsJson(chip));
    PrintResult("%s", isp::ChipFactLines(chip).c_str());
    std::fflush(stdout);
  }
  if (status == isp::ReadStatus::kOk) return kExitOk;
  PrintReadFailure(status, chip);
  return kExitFailed;
}

int RunVerify(const Arguments& args) {
  ReportText("file", args.operands[0]);
  if (!ChooseImageFormat(args, "verify")) return kExitUsage;
  if (!LoadForCommand(args.operands[0], nullptr)) return kExitUsage;
  ShowPaceWhenVerbose(args);
  if (!PrepareBoard()) return kExitUsage;
  Progress progress;
  const isp::VerifyOutcome outcome = isp::VerifyBoard([&progress](int done, int pages) {
    if (progress.phase().empty()) progress.Begin("verify", pages);
    progress.Step(done);
  });
  progress.End();
  PrintRatesWhenVerbose(args, outcome.rate, "reads");
  return PrintVerifyOutcome(outcome) ? kExitOk : kExitFailed;
}

int RunRead(const Arguments& args) {
  const std::string& path = args.operands[0];
  const bool by_name = image::IsRawImageName(path);
  const std::string format = args.Value("format", by_name ? "bin" : "hex");
  ReportText("file", path);
  if (format != "hex" && format != "bin") {
    PrintReason("unknown format '" + format + "' for read (hex or bin)");
    return kExitUsage;
  }
  ReportText("format", format);
  // FILE and its folder are checked before the board is read.
  image::OutputFile out;
  std::string reason;
  if (!StandardOutputFreeFor(path)) return kExitUsage;
  if (!out.Prepare(image::FileName(path), &reason)) {
    PrintCannotWrite(path, reason);
    return kExitUsage;
  }
  ShowPaceWhenVerbose(args);
  if (!PrepareBoard()) return kExitUsage;
  Progress progress;
  const isp::VerifyOutcome outcome = isp::ReadFlashBoard([&progress](int done, int pages) {
    if (progress.phase().empty()) progress.Begin("read", pages);
    progress.Step(done);
  });
  progress.End();
  PrintRatesWhenVerbose(args, outcome.rate, "reads");
  if (outcome.status != isp::ReadStatus::kOk) {
    PrintReadFailure(outcome.status, outcome.chip);
    return kExitFailed;
  }
  std::span<const std::uint8_t> flash = outcome.read;
  std::size_t top = flash.size();
  while (top > 0 && flash[top - 1] == 0xFF) --top;
  std::size_t length = flash.size();
  if (format == "hex" && !args.Has("all")) {
    // Trailing blank pages are left out.
    length = (top + kPageBytes - 1) / kPageBytes * kPageBytes;
  }
  const std::string text = format == "bin" ? std::string(flash.begin(), flash.end())
                                           : image::IntelHexText(flash.first(length));
  if (!out.Commit(text, &reason)) {
    PrintCannotWrite(path, reason);
    return kExitUsage;
  }
  ReportNumber("bytes", static_cast<std::int64_t>(text.size()));
  if (top > 0) {
    ReportNumber("top", static_cast<std::int64_t>(top - 1));
  } else {
    ReportNull("top");
  }
  ReportFlag("empty", top == 0);
  // Standard output holds the file itself: the top goes to standard error.
  const std::string line = TopLine(top);
  if (out.to_standard_output()) {
    std::fprintf(stderr, "%s\n", line.c_str());
  } else {
    PrintResult("%s\n", line.c_str());
  }
  return kExitOk;
}

constexpr Option kReadOptions[] = {
    {"all", 0, nullptr, "Intel HEX: the trailing blank (0xFF) pages too"},
    {"format", 0, "hex|bin",
     "Intel HEX, or the raw 128 KiB; the default goes by FILE's extension (.bin: raw)"},
    {"json", 0, nullptr, "one JSON object in place of the line"},
};

constexpr Option kInfoOptions[] = {
    {"json", 0, nullptr, "one JSON object in place of the lines"},
};

constexpr Option kVerifyOptions[] = {
    {"json", 0, nullptr, "one JSON object in place of the lines"},
    kImageFormatOption,
};

}  // namespace

std::string TopLine(std::size_t top) {
  if (top == 0) return "top empty (all 0xFF)";
  char line[32];
  std::snprintf(line, sizeof line, "top 0x%05X", static_cast<unsigned>(top - 1));
  return line;
}

void PrintReadFailure(isp::ReadStatus status, const isp::ChipBytes& chip) {
  const Failure failure = SessionFailure();
  // The adapter call and the stop are named as the programming commands name them.
  if (status == isp::ReadStatus::kAdapterFailed && failure.adapter) {
    PrintReason("the board could not be read: " + failure.cause + "; " + failure.advice);
  } else if (status == isp::ReadStatus::kNoAnswer && !failure.cause.empty()) {
    PrintReason(failure.cause + "; the board was released; " + failure.advice);
  } else if (status == isp::ReadStatus::kStopped && failure.stopped) {
    PrintReason("the read was " + failure.cause + "; the board was released");
  } else {
    PrintReason(isp::ReadStatusText(status, chip));
  }
}

void ReportDifferences(int pages, std::span<const isp::PageDifference> differences) {
  std::string list = "[";
  for (const isp::PageDifference& d : differences) {
    if (list.size() > 1) list += ", ";
    list += "{\"address\": " + std::to_string(d.address) +
            ", \"expected\": " + std::to_string(d.expected) +
            ", \"read\": " + std::to_string(d.read) + "}";
  }
  ReportFlag("verify", differences.empty());
  ReportNumber("pages_compared", pages);
  ReportNumber("differing_pages", static_cast<std::int64_t>(differences.size()));
  ReportJson("differences", list + "]");
  if (!differences.empty()) {
    JsonReportReason("verify failed: " + std::to_string(differences.size()) + " of " +
                     std::to_string(pages) + " pages differ");
  }
}

void ShowPaceWhenVerbose(const Arguments& args) {
  if (args.Has("verbose")) isp::SetAdapterPaceListener(PrintPace);
}

void PrintRatesWhenVerbose(const Arguments& args, std::uint32_t rate, const char* text) {
  if (args.Has("verbose") && rate != 0) {
    std::fprintf(stderr, "rates: %s %u baud\n", text, static_cast<unsigned>(rate));
  }
}

bool PrintVerifyOutcome(const isp::VerifyOutcome& outcome) {
  if (outcome.status != isp::ReadStatus::kOk) {
    PrintReadFailure(outcome.status, outcome.chip);
    return false;
  }
  PrintResult(
      "%s",
      isp::VerifyReport(outcome.differences, outcome.pages, isp::kFlashAddressDigits).c_str());
  std::fflush(stdout);
  ReportDifferences(outcome.pages, outcome.differences);
  return outcome.differences.empty();
}

extern const Command kInfoCommand = {
    .name = "info",
    .args = "[--json]",
    .summary = "read the chip's signature, fuses and lock byte",
    .prints =
        "prints what they mean, one fact a line,\n"
        "or with --json one JSON object",
    .options = kInfoOptions,
    .run = RunInfo,
};

extern const Command kVerifyCommand = {
    .name = "verify",
    .args = "FILE [--json]",
    .summary = "compare the board's flash with FILE",
    .prints =
        "prints \"verify ok\" or each differing page's\n"
        "first address, expected and read byte;\n"
        "--json prints one JSON object instead",
    .options = kVerifyOptions,
    .min_operands = 1,
    .max_operands = 1,
    .run = RunVerify,
};

extern const Command kReadCommand = {
    .name = "read",
    .args = "FILE [--all] [--format hex|bin] [--json]",
    .summary =
        "read the board's flash into FILE: Intel HEX as avr-objcopy writes it, trailing "
        "blank pages left out, or the raw 128 KiB for FILE.bin",
    .prints =
        "prints \"top 0xNNNNN\", the highest address that is not 0xFF, or\n"
        "\"top empty (all 0xFF)\" for a blank flash; --json prints one JSON object instead",
    .options = kReadOptions,
    .min_operands = 1,
    .max_operands = 1,
    .run = RunRead,
};

}  // namespace pelorin::cli
