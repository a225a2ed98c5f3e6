// pelorin-cli flash: the window's upload, its pages read back in the same
// session (unless --no-verify), with --listing and --fast
// (isp/fast_upload.h).
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/json_report.h"
#include "cli/progress.h"
#include "cli/readback_command.h"
#include "isp/fast_upload.h"
#include "isp/readback.h"
#include "isp/upload.h"
#include "seams/file_choice.h"
#include "seams/line_view.h"

namespace pelorin::cli {
namespace {

// Where the upload got to, for the reason line of a failure.
struct UploadState {
  bool erasing = false;  // the erase was sent (or about to be)
  bool writing = false;  // the pages are being sent
  // Counts the page steps seen in the write phase, while `pages` is the number of pages that are
  // not blank; both stay 0 until the page phase begins.
  int pages_written = 0;
  int pages = 0;
};

// What the board holds after a failed upload that got to `state`.
std::string BoardState(const UploadState& state, const std::string& release) {
  // The tests run from least progress to most, and zero pages is tested before equality so that 0
  // of 0, an erase that failed before the page count was known, does not read as "written in
  // full". With 200 pages, 0 written gives "may be erased", 57 "partly written" and 200 "written
  // in full".
  if (!state.erasing) return release + ", its flash is unchanged";
  if (state.pages_written == 0) return release + ", its flash may be erased or partly written";
  if (state.pages_written == state.pages) return release + ", its flash is written in full";
  return release + ", its flash is now partly written";
}

// The reason line of a failed upload.
void PrintFlashFailure(const UploadState& state, const isp::FastUploadOutcome& fast) {
  using isp::ReadStatus;
  // Must come before the refusal test below: kStillBusy would pass that one too and be reported as
  // "nothing was written", though the erase or some pages may have been sent.
  if (fast.status == ReadStatus::kStillBusy) {
    PrintReason(isp::StillBusyText(fast) + "; " + BoardState(state, "the board was released"));
    return;
  }
  if (fast.status != ReadStatus::kOk && fast.status != ReadStatus::kAdapterFailed &&
      fast.status != ReadStatus::kStopped && fast.status != ReadStatus::kNoAnswer) {
    // The fast upload read the chip first and refused it.
    PrintReason(isp::ReadStatusText(fast.status, fast.chip) + "; nothing was written");
    return;
  }
  Failure failure = SessionFailure();
  // SessionFailure leaves the cause empty when there was no stop, no failed adapter call and no
  // missing answer, so the reason line gets a cause of its own.
  if (failure.cause.empty()) failure.cause = "the board's answers were out of step";
  std::string detail;
  // `erasing` stays true once the pages start, so `writing` has to be tested first; a stop at page
  // 57 then reads "after 57 of 200 pages" and not "during the erase".
  if (state.writing) {
    detail = "after " + std::to_string(state.pages_written) + " of " + std::to_string(state.pages) +
             " pages";
  } else if (state.erasing) {
    detail = "during the erase";
  }
  PrintReason(FailureLine(failure, detail, BoardState(state, ReleaseText(failure))));
}

// Runs the upload by standing in for the window: a handler answers the file question, callbacks
// take the field and progress updates, and a hook reads the pages back. The callbacks share
// `state`, `verify_pages` and `verified`, from which the exit status and the reason line are built
// afterwards.
int RunFlash(const Arguments& args) {
  const std::string file = args.operands[0];
  const bool with_listing = args.Has("listing");
  // What was written is read back unless told not to; --verify also prints
  // "verify ok".
  const bool verify = !args.Has("no-verify");
  const bool print_verified = args.Has("verify");
  // Contradictory options and a bad --format value end the run before PrepareBoard claims the
  // adapter.
  if (print_verified && !verify) {
    std::fprintf(stderr, "pelorin-cli: --verify and --no-verify contradict each other\n");
    return kExitUsage;
  }
  const bool fast = args.Has("fast");
  if (!ChooseImageFormat(args, "flash")) return kExitUsage;
  ShowPaceWhenVerbose(args);
  if (!PrepareBoard()) return kExitUsage;

  seams::SetFileChoiceHandler(
      [&file](const std::string&) -> std::optional<std::string> { return file; });
  seams::VectorLineView listing;
  // Starting as true without --listing turns print_listing into a no-op, so its callers need not
  // check the option; otherwise the lines are printed once, however often it is called.
  bool listing_printed = !with_listing;
  auto print_listing = [&] {
    if (listing_printed) return;
    for (const std::string& line : listing.lines()) PrintResult("%s\n", line.c_str());
    listing_printed = true;
  };
  Progress progress;
  UploadState state;
  std::vector<int> verify_pages;
  std::optional<isp::VerifyOutcome> verified;
  // The board holds what was written only when it reads back so.
  auto verified_equal = [&] {
    // False as long as the read-back has not run, so a missing read-back counts as a difference.
    return verified && verified->status == isp::ReadStatus::kOk && verified->differences.empty();
  };
  isp::BindUploadFields({
      .Memo1 = &listing,
      .Edit6 =
          [&](const std::string& shown) {
            // The ok text is turned into the failure text when a read-back was wanted and did not
            // match. This relies on the after-pages hook having filled `verified` before the
            // upload reports ok.
            const std::string text = shown == isp::kUploadOkText && verify && !verified_equal()
                                         ? std::string(isp::kUploadFailedText)
                                         : shown;
            print_listing();
            const bool running = text == isp::kUploadRunningText;
            if (running) {
              progress.Clear();
            } else {
              progress.End();
            }
            PrintResult("%s\n", text.c_str());
            ReportText("result", text);
            // Brings the running text out before the erase and the page writes, even when standard
            // output is a buffered pipe or file.
            std::fflush(stdout);
            if (running) {
              // Set as soon as the running text appears, so that no later failure can claim the
              // flash is unchanged.
              state.erasing = true;
              progress.Begin("erase", 0);
            }
          },
      .ProgressMaximum =
          [&](int) {
            // The pages up to the maximum that are not blank are written.
            verify_pages = isp::PagesToVerify();
            // The count comes from the page list, not from the maximum passed in, because blank
            // pages are not sent; the same list is read back by the hook below.
            state.pages = static_cast<int>(verify_pages.size());
            state.writing = true;
            progress.Begin("write", state.pages);
          },
      .ProgressPosition =
          [&](int position) {
            // Each nonzero position in the write phase counts as one page, whatever its value:
            // positions 0, 1, 2, 5 give 3 pages. Calls during the erase or the read-back are left
            // out.
            if (position == 0 || progress.phase() != "write") return;
            progress.Step(++state.pages_written);
          },
  });
  if (verify) {
    isp::SetAfterPages([&] {
      progress.Begin("verify", static_cast<int>(verify_pages.size()));
      verified =
          isp::VerifyPagesInSession(verify_pages, [&](int done, int) { progress.Step(done); });
    });
  }
  isp::FastUploadOutcome fast_outcome;
  // Plain Upload does not touch `fast_outcome`, which then keeps its initial values for the rates
  // line and PrintFlashFailure.
  const isp::UploadOutcome outcome = fast ? isp::UploadFast(&fast_outcome) : isp::Upload();
  // The hook and the field callbacks refer to locals of this function, so both are unbound before
  // it returns.
  isp::SetAfterPages({});
  isp::BindUploadFields({});
  progress.End();
  ReportText("file", file);
  ReportNumber("pages", state.pages);
  ReportNumber("pages_written", state.pages_written);
  if (args.Has("verbose") && fast_outcome.rate != 0) {
    std::fprintf(stderr, "rates: pages %u baud, Poll RDY/BSY %u baud (%d polls)\n",
                 static_cast<unsigned>(fast_outcome.rate),
                 static_cast<unsigned>(fast_outcome.poll_rate), fast_outcome.polls);
  }
  switch (outcome) {
    case isp::UploadOutcome::kOk:
      if (!verify) return kExitOk;
      // A matching read-back stays silent unless --verify asked for "verify ok". An empty
      // `verified`, when the hook never ran, ends in kExitFailed.
      if (verified_equal() && !print_verified) return kExitOk;
      // The differences, or why the pages could not be read back.
      return verified && PrintVerifyOutcome(*verified) ? kExitOk : kExitFailed;
    case isp::UploadOutcome::kFailed:
      PrintFlashFailure(state, fast_outcome);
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

// RunFlash looks the options up by these names, so a renamed entry needs the same change there.
constexpr Option kFlashOptions[] = {
    {"listing", 0, nullptr, "print the file's listing first"},
    {"verify", 0, nullptr,
     "print \"verify ok\" once the written pages read back equal (they are read back by "
     "default)"},
    {"no-verify", 0, nullptr, "do not read the written pages back"},
    {"fast", 0, nullptr,
     "read the fuses first and program at the fastest rate their clock allows, pages back to "
     "back"},
    {"json", 0, nullptr, "one JSON object in place of the lines"},
    kImageFormatOption,
};

}  // namespace

// Exactly one operand is required, which is what lets RunFlash take operands[0] unchecked.
extern const Command kFlashCommand = {
    .name = "flash",
    .args = "FILE [--listing] [--no-verify] [--fast] [--json]",
    .summary =
        "erase the board and program FILE (Intel HEX, or a raw image), then read the pages "
        "back",
    .prints =
        "prints the result field's texts, \" ........\" then \"  ok  \"\n"
        "or \" Fehler\" (also when the pages do not read\n"
        "back as written: each differing page is named);\n"
        "with --listing the listing first; --verify adds\n"
        "\"verify ok\"; --no-verify skips the read-back;\n"
        "--fast reads the fuses first and programs at the\n"
        "fastest rate their clock allows, pages back to back;\n"
        "--json prints one JSON object instead",
    .options = kFlashOptions,
    .min_operands = 1,
    .max_operands = 1,
    .run = RunFlash,
};

}  // namespace pelorin::cli
