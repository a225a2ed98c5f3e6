// pelorin-cli flash: the window's upload, with --listing, --verify (the
// pages read back in the same session) and --fast (isp/fast_upload.h).
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/progress.h"
#include "cli/readback_command.h"
#include "isp/fast_upload.h"
#include "isp/readback.h"
#include "isp/upload.h"
#include "seams/file_choice.h"
#include "seams/line_view.h"

namespace pelorin::cli {
namespace {

// Why the fast upload wrote nothing, when the chip's answers say so (a
// failed adapter call has shown its box; a stop needs no line).
void PrintFastFailure(const isp::FastUploadOutcome& outcome) {
  using isp::ReadStatus;
  if (outcome.status == ReadStatus::kOk || outcome.status == ReadStatus::kAdapterFailed ||
      outcome.status == ReadStatus::kStopped) {
    return;
  }
  if (outcome.status == ReadStatus::kStillBusy) {
    std::fprintf(stderr, "pelorin-cli: %s\n", isp::StillBusyText(outcome).c_str());
    return;
  }
  std::fprintf(stderr, "pelorin-cli: %s\n",
               isp::ReadStatusText(outcome.status, outcome.chip).c_str());
}

int RunFlash(const Arguments& args) {
  const std::string file = args.operands[0];
  const bool with_listing = args.Has("listing");
  const bool verify = args.Has("verify");
  const bool fast = args.Has("fast");
  ShowPaceWhenVerbose(args);
  if (!PrepareBoard()) return kExitUsage;

  seams::SetFileChoiceHandler(
      [&file](const std::string&) -> std::optional<std::string> { return file; });
  seams::VectorLineView listing;
  bool listing_printed = !with_listing;
  auto print_listing = [&] {
    if (listing_printed) return;
    for (const std::string& line : listing.lines()) std::printf("%s\n", line.c_str());
    listing_printed = true;
  };
  ProgressLine progress;
  int upload_maximum = 0;
  std::vector<int> verify_pages;
  isp::BindUploadFields({
      .Memo1 = &listing,
      .Edit6 =
          [&](const std::string& text) {
            print_listing();
            progress.Finish();
            std::printf("%s\n", text.c_str());
            std::fflush(stdout);
          },
      .ProgressMaximum =
          [&](int maximum) {
            // With --verify the bar goes on through the pages read back.
            upload_maximum = maximum;
            verify_pages = verify ? isp::PagesToVerify() : std::vector<int>();
            progress.Maximum(maximum + static_cast<int>(verify_pages.size()));
          },
      .ProgressPosition = [&](int position) { progress.Position(position); },
  });
  std::optional<isp::VerifyOutcome> verified;
  if (verify) {
    isp::SetAfterPages([&] {
      verified = isp::VerifyPagesInSession(
          verify_pages, [&](int done, int) { progress.Position(upload_maximum + done); });
    });
  }
  isp::FastUploadOutcome fast_outcome;
  const isp::UploadOutcome outcome = fast ? isp::UploadFast(&fast_outcome) : isp::Upload();
  isp::SetAfterPages({});
  isp::BindUploadFields({});
  if (args.Has("verbose") && fast_outcome.rate != 0) {
    std::fprintf(stderr, "rates: pages %u baud, Poll RDY/BSY %u baud (%d polls)\n",
                 static_cast<unsigned>(fast_outcome.rate),
                 static_cast<unsigned>(fast_outcome.poll_rate), fast_outcome.polls);
  }
  switch (outcome) {
    case isp::UploadOutcome::kOk:
      return verify && !PrintVerifyOutcome(*verified) ? kExitFailed : kExitOk;
    case isp::UploadOutcome::kFailed:
      PrintFastFailure(fast_outcome);
      return kExitFailed;
    case isp::UploadOutcome::kNotRead:
      PrintCannotOpen(file);
      return kExitUsage;
    case isp::UploadOutcome::kBroken:
      print_listing();  // as far as the broken line, as `listing` prints it
      break;
    case isp::UploadOutcome::kBusy:
      break;
  }
  return kExitUsage;
}

constexpr Option kFlashOptions[] = {
    {"listing", 0, nullptr, "print the file's listing first"},
    {"verify", 0, nullptr, "read the written pages back in the same session and compare"},
    {"fast", 0, nullptr,
     "read the fuses first and program at the fastest rate their clock allows, pages back to "
     "back"},
};

}  // namespace

extern const Command kFlashCommand = {
    .name = "flash",
    .args = "FILE [--listing] [--verify] [--fast]",
    .summary = "erase the board and program FILE (Intel HEX)",
    .prints =
        "prints the result field's texts, \" ........\" then \"  ok  \"\n"
        "or \" Fehler\"; with --listing the listing first;\n"
        "--verify reads the pages back as verify does;\n"
        "--fast reads the fuses first and programs at the\n"
        "fastest rate their clock allows, pages back to back",
    .options = kFlashOptions,
    .min_operands = 1,
    .max_operands = 1,
    .run = RunFlash,
};

}  // namespace pelorin::cli
