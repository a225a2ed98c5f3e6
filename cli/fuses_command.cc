// pelorin-cli fuses: the window's two fuse presets, with an optional read-back.
#include <cstdio>
#include <string>

#include "cli/command.h"
#include "cli/json_report.h"
#include "cli/readback_command.h"
#include "isp/fuses.h"
#include "isp/programming_mode.h"
#include "isp/readback.h"

namespace pelorin::cli {

// Declared outside the unnamed namespace so that it names the object defined in the other source
// file; kFusesCommand needs only its address.
extern const Command kFusesSetCommand;  // chip_command.cc

namespace {

namespace isp = pelorin::isp;

// fuses --verify: the fuses read back in the writing session, compared with
// the preset.
struct FuseReadBack {
  isp::FusePreset expected{};
  // Starts as a failure, so a read-back that never ran is not reported as a match.
  isp::ReadStatus status = isp::ReadStatus::kNoAnswer;
  isp::ChipBytes chip;

  // Runs inside the writing session and only stores what it read; Report prints it later, after
  // the result line.
  void Read() { status = isp::ReadChipBytes(&chip); }
  // Prints the comparison; true when the fuses are as written.
  bool Report() const {
    if (status != isp::ReadStatus::kOk) {
      PrintReadFailure(status, chip);
      return false;
    }
    bool same = true;
    auto compare = [&same](const char* name, int expected, int read) {
      char text[8];
      std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(read));
      ReportText(std::string(name) + "_fuse_read", text);
      // The value read goes into the report for an equal fuse as well; only a differing one gets a
      // line of text. A read value of 217 is reported as "0xD9".
      if (expected == read) return;
      PrintResult("%s fuse: expected 0x%02X, read 0x%02X\n", name, expected, read);
      same = false;
    };
    // Both comparisons run before the verdict, so two wrong fuses are both named.
    compare("high", expected.high, chip.high);
    compare("low", expected.low, chip.low);
    PrintResult("%s\n", same ? isp::kVerifyOkText : "verify failed");
    ReportFlag("verify", same);
    if (!same) JsonReportReason("verify failed: the fuses read back differ from the preset");
    return same;
  }
};

int RunFuses(const Arguments& args) {
  const bool verify = args.Has("verify");
  const std::string& preset = args.operands[0];
  // Besides being the action to run, this pointer later decides which field is bound and which
  // preset is expected; null means an unknown preset, refused before the board is claimed.
  bool (*click)() = nullptr;
  if (preset == "bootloader16") click = isp::ProgramHexClick;
  if (preset == "irc8") click = isp::ButtonKalClick;
  if (click == nullptr) {
    PrintReason("unknown fuse preset '" + preset + "' (bootloader16 or irc8)");
    return kExitUsage;
  }
  if (!PrepareBoard()) return kExitUsage;

  // The pressed command's own field holds the result; the other is blanked.
  std::string result;
  auto own = [&result](const std::string& text) { result = text; };
  if (click == isp::ProgramHexClick) {
    isp::BindFuseFields({.Edit4 = own, .Edit5 = nullptr});
  } else {
    isp::BindFuseFields({.Edit4 = nullptr, .Edit5 = own});
  }
  FuseReadBack read_back;
  if (verify) {
    read_back.expected =
        click == isp::ProgramHexClick ? isp::kFusesBootloader16MHz : isp::kFusesIrcOsc8MHz;
    // Has to be set before click(), which runs the session, and is cleared right after it because
    // it refers to the local `read_back`.
    isp::SetAfterFuseWrites([&read_back] { read_back.Read(); });
  }
  click();
  isp::SetAfterFuseWrites({});
  PrintResult("%s\n", result.c_str());
  ReportText("preset", preset);
  ReportText("result", result);
  // Success is judged by the field's text, not by what click() returns; a field that was never
  // filled leaves `result` empty and counts as a failure.
  if (result != isp::kFusesOkText) {
    Failure failure = SessionFailure();
    if (failure.cause.empty()) {
      failure.cause = "a fuse write was not echoed (the board's answers were out of step)";
    }
    // Without the expected echo programming mode was not entered, so the fuses are reported
    // unchanged; with it, some writes may have gone through before the failure.
    const bool entered = isp::EnableEcho == isp::kProgrammingEnableEcho;
    PrintReason(FailureLine(failure, "",
                            ReleaseText(failure) + (entered ? ", its fuses may be partly written"
                                                            : ", its fuses are unchanged")));
    return kExitFailed;
  }
  // Without --verify, Report is not called and the ok text alone gives kExitOk.
  return verify && !read_back.Report() ? kExitFailed : kExitOk;
}

constexpr Option kFusesOptions[] = {
    {"verify", 0, nullptr, "read the fuses back in the same session and compare"},
    {"json", 0, nullptr, "one JSON object in place of the lines"},
};

}  // namespace

extern const Command kFusesCommand = {
    .name = "fuses",
    .args = "bootloader16|irc8 [--verify] [--json]",
    .summary = "write the fuse preset \"Fuses: Bootloader  16 MHz\" or \"Fuses: IRC Osc 8 MHz\"",
    .prints =
        "prints the result field, \" ok \" or \"Fehler\";\n"
        "--verify reads the fuses back and compares;\n"
        "--json prints one JSON object instead",
    .options = kFusesOptions,
    .min_operands = 1,
    .max_operands = 1,
    .run = RunFuses,
    .other_form = &kFusesSetCommand,
};

}  // namespace pelorin::cli
