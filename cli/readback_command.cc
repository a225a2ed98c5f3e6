// pelorin-cli info and verify: reading the board back.
#include "cli/readback_command.h"

#include <cstdio>

#include "cli/command.h"
#include "cli/progress.h"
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
  const bool json = args.Has("json");
  ShowPaceWhenVerbose(args);
  if (!PrepareBoard()) return kExitUsage;
  isp::ChipBytes chip;
  const isp::ReadStatus status = isp::ReadBoard(&chip);
  if (status == isp::ReadStatus::kOk || status == isp::ReadStatus::kNotBoardChip) {
    if (json) {
      std::printf("%s\n", isp::ChipFactsJson(chip).c_str());
    } else {
      std::printf("%s", isp::ChipFactLines(chip).c_str());
    }
    std::fflush(stdout);
  }
  if (status == isp::ReadStatus::kOk) return kExitOk;
  std::fprintf(stderr, "pelorin-cli: %s\n", isp::ReadStatusText(status, chip).c_str());
  return kExitFailed;
}

int RunVerify(const Arguments& args) {
  if (!LoadForCommand(args.operands[0], nullptr)) return kExitUsage;
  ShowPaceWhenVerbose(args);
  if (!PrepareBoard()) return kExitUsage;
  ProgressLine progress;
  const isp::VerifyOutcome outcome = isp::VerifyBoard([&progress](int done, int pages) {
    progress.Maximum(pages);
    if (done > 0) progress.Position(done);
  });
  progress.Finish();
  PrintRatesWhenVerbose(args, outcome.rate, "reads");
  return PrintVerifyOutcome(outcome) ? kExitOk : kExitFailed;
}

constexpr Option kInfoOptions[] = {
    {"json", 0, nullptr, "one JSON object in place of the lines"},
};

}  // namespace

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
    std::fprintf(stderr, "pelorin-cli: %s\n",
                 isp::ReadStatusText(outcome.status, outcome.chip).c_str());
    return false;
  }
  std::printf("%s", isp::VerifyReport(outcome).c_str());
  std::fflush(stdout);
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
    .args = "FILE",
    .summary = "compare the board's flash with FILE",
    .prints =
        "prints \"verify ok\" or each differing page's\n"
        "first address, expected and read byte",
    .options = {},
    .min_operands = 1,
    .max_operands = 1,
    .run = RunVerify,
};

}  // namespace pelorin::cli
