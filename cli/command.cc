#include "cli/command.h"

#include <cstdio>
#include <cstring>

#include "board/board_choice.h"
#include "cli/json_report.h"
#include "cli/platform_texts.h"
#include "cli/progress.h"
#include "image/hex_loader.h"
#include "image/output_file.h"
#include "isp/burst_purpose.h"
#include "isp/programming_mode.h"
#include "isp/stop_signals.h"
#include "seams/error_box.h"
#include "usb/adapter_claim.h"
#include "usb/d2xx_unit.h"

namespace pelorin::cli {

bool Arguments::Has(const std::string& name) const {
  for (const auto& [given, value] : given_) {
    if (given == name) return true;
  }
  return false;
}

std::string Arguments::Value(const std::string& name, const std::string& fallback) const {
  std::string found = fallback;
  for (const auto& [given, value] : given_) {
    if (given == name) found = value;
  }
  return found;
}

void Arguments::Add(const std::string& name, const std::string& value) {
  given_.emplace_back(name, value);
}

void PrintCommandUsage(const Command& command) {
  std::fprintf(stderr, "usage: pelorin-cli %s%s%s\n", command.name, *command.args ? " " : "",
               command.args);
}

namespace {

// The board's adapter, claimed for the rest of the run once the board is
// set up, and whether another program held it.
std::unique_ptr<usb::AdapterClaim> run_claim;
bool claim_refused = false;

}  // namespace

bool PrepareBoard() {
  std::string error = board::PrepareBoard();
  if (!error.empty()) {
    PrintReason(error);
    return false;
  }
  run_claim = std::make_unique<usb::AdapterClaim>();
  if (run_claim->refused()) {
    PrintReason(run_claim->refusal() + "; the board was not touched");
    run_claim.reset();
    claim_refused = true;
    return false;
  }
  return true;
}

bool AdapterClaimRefused() {
  return claim_refused;
}

bool ChooseImageFormat(const Arguments& args, const char* command) {
  const std::string format = args.Value("format", "");
  if (format.empty()) {
    image::LoadFormat = image::ImageFormat::kByName;
  } else if (format == "hex") {
    image::LoadFormat = image::ImageFormat::kHex;
  } else if (format == "bin") {
    image::LoadFormat = image::ImageFormat::kRaw;
  } else {
    std::fprintf(stderr, "pelorin-cli: unknown format '%s' for %s (hex or bin)\n", format.c_str(),
                 command);
    return false;
  }
  return true;
}

void PrintCannotOpen(const std::string& path) {
  PrintReason("cannot open '" + path + "': " + image::NotReadReason);
}

void PrintCannotWrite(const std::string& path, const std::string& reason) {
  PrintReason("cannot write '" + path + "': " + reason);
}

bool StandardOutputFreeFor(const std::string& path) {
  if (path != image::kStandardOutputName || !JsonReportWanted()) return true;
  PrintCannotWrite(path, "standard output holds the JSON object (--json); name a file");
  return false;
}

bool LoadForCommand(const std::string& path, seams::LineView* listing) {
  const image::LoadOutcome outcome =
      listing != nullptr ? image::ReadHexFile(path, *listing) : image::ReadHexFile(path);
  switch (outcome) {
    case image::LoadOutcome::kRead:
      return true;
    case image::LoadOutcome::kNotRead:
      PrintCannotOpen(path);
      return false;
    case image::LoadOutcome::kBroken:
      return false;
  }
  return false;
}

namespace {

std::string first_error_box;

// What to check when the adapter calls fail.
constexpr const char* kAdapterAdvice =
    "check that the board's USB cable is plugged in and that no other program holds the adapter";
// What to check when the chip does not answer.
constexpr const char* kEntryAdvice =
    "check that the board is powered, that the programming cable sits on its header and that the "
    "chip's clock runs (the fuses select it)";

}  // namespace

void WatchErrorBoxes() {
  seams::SetErrorBoxHandler([](const std::string& text) {
    // An adapter call's box names the call ("FT_Write - ..."); the lines
    // around it (the virtual board's own, a broken file's) are no call.
    if (first_error_box.empty() && text.starts_with("FT_")) first_error_box = text;
    // A broken file's line, or the virtual board's own, is the reason; an
    // adapter call's is named by the reason line that follows it.
    if (!text.starts_with("FT_")) JsonReportReason(text);
    Progress::Note(text);
  });
}

const std::string& FirstErrorBox() {
  return first_error_box;
}

void ShowSteps() {
  usb::WatchBursts([start = -1.0](const usb::BurstTrace& trace) mutable {
    if (start < 0) start = trace.start_s;
    const char* mode = trace.mode == usb::BitModeSync    ? "sync"
                       : trace.mode == usb::BitModeAsync ? "async"
                                                         : "reset";
    char line[256];
    std::snprintf(line, sizeof line, "step %8.3f s %8.1f ms  %-5s %7u Bd %6zu states%s  %s%s",
                  trace.start_s - start, 1000 * (trace.end_s - trace.start_s), mode,
                  static_cast<unsigned>(trace.rate), trace.states.size(),
                  trace.read > 0 ? (" " + std::to_string(trace.read) + " read").c_str() : "",
                  isp::BurstPurpose(trace.states, trace.mode).c_str(),
                  trace.failed ? " (failed)" : "");
    Progress::Note(line);
  });
}

void PrintReason(const std::string& text) {
  JsonReportReason(text);
  Progress::Note("pelorin-cli: " + text);
}

Failure SessionFailure() {
  Failure failure;
  failure.opened = usb::AdapterOpens > 0;
  if (const int signal_number = isp::CaughtStopSignal(); signal_number != 0) {
    failure.cause = "stopped by " + StopName(signal_number);
    failure.stopped = true;
  } else if (!first_error_box.empty()) {
    // "FT_Write - Failed to write...": the call's name, then its status text.
    const std::size_t space = first_error_box.find(' ');
    std::string status = first_error_box.substr(std::min(space, first_error_box.size()));
    status.erase(0, status.find_first_not_of(" -"));
    while (status.ends_with('.')) status.pop_back();
    failure.cause = "the adapter call " + first_error_box.substr(0, space) + " failed" +
                    (status.empty() ? "" : " (" + status + ")");
    failure.advice = kAdapterAdvice;
    failure.adapter = true;
  } else if (isp::EnableEcho != isp::kProgrammingEnableEcho) {
    char text[96];
    if (isp::EnableEcho < 0) {
      std::snprintf(text, sizeof text, "no answer to Programming Enable");
    } else {
      std::snprintf(text, sizeof text,
                    "no answer to Programming Enable: echo 0x%02X read, 0x%02X expected",
                    static_cast<unsigned>(isp::EnableEcho), isp::kProgrammingEnableEcho);
    }
    failure.cause = text;
    failure.advice = kEntryAdvice;
  }
  return failure;
}

std::string ReleaseText(const Failure& failure) {
  if (!failure.adapter) return "the board was released";
  return failure.opened ? "the board may still be held" : "the board was not touched";
}

std::string FailureLine(const Failure& failure, const std::string& detail,
                        const std::string& state) {
  std::string line = failure.cause;
  if (!detail.empty()) line += " " + detail;
  line += "; " + state;
  if (!failure.advice.empty()) line += "; " + failure.advice;
  return line;
}

}  // namespace pelorin::cli
