// pelorin-cli: the window's commands for scripts, over the same core.
//
// Exit status: 0 on success, 1 when programming failed, 2 for a file or usage
// error or when standard output cannot be written, 128 + the signal's number
// after SIGINT, SIGTERM or SIGHUP (the running command stops at its next
// burst and releases the target first). Error boxes become lines on standard
// error; when the board's adapter is plugged in but could not be opened, one
// hint line follows them.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_choice.h"
#include "cli/adapter_hint.h"
#include "image/hex_loader.h"
#include "image/image_file.h"
#include "isp/fast_upload.h"
#include "isp/fuses.h"
#include "isp/readback.h"
#include "isp/stop_signals.h"
#include "isp/upload.h"
#include "seams/file_choice.h"
#include "seams/line_view.h"
#include "serial/clock.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Help lines fit a terminal of this width.
constexpr std::size_t kHelpWidth = 80;
constexpr int kHelpHeadWidth = 28;  // "  " + this, then one space before the text

struct Command {
  const char* name;
  const char* args;
  const char* summary;
  const char* prints;  // what it prints on standard output; help wraps both texts
  int (*run)(std::span<char*> args);
};

int Help(std::span<char*>);
int Fuses(std::span<char*> args);
int Flash(std::span<char*> args);

int Listing(std::span<char*> args);
int Image(std::span<char*> args);
int Info(std::span<char*> args);
int Verify(std::span<char*> args);
bool PrintVerifyOutcome(const pelorin::isp::VerifyOutcome& outcome);

constexpr Command kCommands[] = {
    {"help", "", "show this help", "", Help},
    {"fuses", "bootloader16|irc8 [--verify]",
     "write the fuse preset \"Fuses: Bootloader  16 MHz\" or \"Fuses: IRC Osc 8 MHz\"",
     "prints the result field, \" ok \" or \"Fehler\";\n"
     "--verify reads the fuses back and compares",
     Fuses},
    {"listing", "FILE", "print the hex listing of an Intel HEX file",
     "prints the listing's lines, the first one empty\n"
     "(a broken file's as far as the broken line)",
     Listing},
    {"image", "FILE OUT", "write the 128 KiB flash image of an Intel HEX file to OUT",
     "prints \"top 0xNNNNN\", the highest address loaded", Image},
    {"flash", "FILE [--listing] [--verify] [--fast]",
     "erase the board and program FILE (Intel HEX)",
     "prints the result field's texts, \" ........\" then \"  ok  \"\n"
     "or \" Fehler\"; with --listing the listing first;\n"
     "--verify reads the pages back as verify does;\n"
     "--fast reads the fuses first and programs at the\n"
     "fastest rate their clock allows, pages back to back",
     Flash},
    {"info", "[--json]", "read the chip's signature, fuses and lock byte",
     "prints what they mean, one fact a line,\n"
     "or with --json one JSON object",
     Info},
    {"verify", "FILE", "compare the board's flash with FILE",
     "prints \"verify ok\" or each differing page's\n"
     "first address, expected and read byte",
     Verify},
};

// `text` in lines of at most `width` characters, broken at blanks outside
// quotes (a quoted text such as "  ok  " stays whole); a '\n' counts as a
// blank.
std::vector<std::string> Wrapped(std::string_view text, std::size_t width) {
  std::vector<std::string> words(1);
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ' ' || c == '\n')) {
      if (!words.back().empty()) words.emplace_back();
    } else {
      words.back() += c;
    }
  }
  std::vector<std::string> lines;
  for (const std::string& word : words) {
    if (word.empty()) continue;
    if (!lines.empty() && lines.back().size() + 1 + word.size() <= width) {
      lines.back() += ' ' + word;
    } else {
      lines.push_back(word);
    }
  }
  return lines;
}

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: pelorin-cli COMMAND [ARGS]\n"
               "\n"
               "commands:\n");
  const std::size_t text_width = kHelpWidth - 3 - kHelpHeadWidth;
  for (const Command& command : kCommands) {
    std::string head = std::string(command.name) + " " + command.args;
    std::vector<std::string> lines = Wrapped(command.summary, text_width);
    for (std::string& line : Wrapped(command.prints, text_width)) lines.push_back(line);
    if (head.size() > static_cast<std::size_t>(kHelpHeadWidth)) {
      std::fprintf(out, "  %s\n", head.c_str());
      head.clear();
    }
    for (const std::string& line : lines) {
      std::fprintf(out, "  %-*s %s\n", kHelpHeadWidth, head.c_str(), line.c_str());
      head.clear();
    }
  }
  std::fprintf(out,
               "\n"
               "Error boxes (a failed adapter call, a broken HEX file) are printed on standard\n"
               "error, one a line.\n"
               "The board: PELORIN_BOARD unset uses the real adapter (USB, FTDI);\n"
               "PELORIN_BOARD=virtual or virtual:DIR[,option...] uses the virtual board.\n"
               "Exit status: 0 success, 1 programming failed (the board was not written as\n"
               "asked), 2 file or usage error (the board was not touched) or standard output\n"
               "not written, 128 + N after signal N (130 for Ctrl+C): the command stops at its\n"
               "next burst and releases the board first; a second signal ends it at once.\n"
               "pelorin-cli --version prints the version. See pelorin-cli(1).\n");
}

// After the command's error boxes: why the real adapter could not be opened,
// when it is plugged in.
void PrintAdapterHint() {
  const std::string hint = pelorin::cli::AdapterHint(pelorin::board::LastOpenFailure());
  if (!hint.empty()) std::fprintf(stderr, "%s\n", hint.c_str());
}

int Help(std::span<char*>) {
  PrintUsage(stdout);
  return kExitOk;
}

// Sets up the board that PELORIN_BOARD names; false (with the reason on
// standard error) when it cannot be used.
bool PrepareBoard() {
  std::string error = pelorin::board::PrepareBoard();
  if (error.empty()) return true;
  std::fprintf(stderr, "pelorin-cli: %s\n", error.c_str());
  return false;
}

// fuses --verify: the fuses read back in the writing session, compared with
// the preset.
struct FuseReadBack {
  pelorin::isp::FusePreset expected{};
  pelorin::isp::ReadStatus status = pelorin::isp::ReadStatus::kNoAnswer;
  pelorin::isp::ChipBytes chip;

  void Read() { status = pelorin::isp::ReadChipBytes(&chip); }
  // Prints the comparison; true when the fuses are as written.
  bool Report() const {
    if (status != pelorin::isp::ReadStatus::kOk) {
      std::fprintf(stderr, "pelorin-cli: %s\n", pelorin::isp::ReadStatusText(status, chip).c_str());
      return false;
    }
    bool same = true;
    auto compare = [&same](const char* name, int expected, int read) {
      if (expected == read) return;
      std::printf("%s fuse: expected 0x%02X, read 0x%02X\n", name, expected, read);
      same = false;
    };
    compare("high", expected.high, chip.high);
    compare("low", expected.low, chip.low);
    std::printf("%s\n", same ? pelorin::isp::kVerifyOkText : "verify failed");
    return same;
  }
};

int Fuses(std::span<char*> args) {
  namespace isp = pelorin::isp;
  const bool verify = args.size() == 2 && std::strcmp(args[1], "--verify") == 0;
  if (args.size() != 1 && !verify) {
    std::fprintf(stderr, "usage: pelorin-cli fuses bootloader16|irc8 [--verify]\n");
    return kExitUsage;
  }
  const std::string preset = args[0];
  bool (*click)() = nullptr;
  if (preset == "bootloader16") click = isp::ProgramHexClick;
  if (preset == "irc8") click = isp::ButtonKalClick;
  if (click == nullptr) {
    std::fprintf(stderr, "pelorin-cli: unknown fuse preset '%s' (bootloader16 or irc8)\n",
                 preset.c_str());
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
    isp::SetAfterFuseWrites([&read_back] { read_back.Read(); });
  }
  click();
  isp::SetAfterFuseWrites({});
  std::printf("%s\n", result.c_str());
  if (result != isp::kFusesOkText) return kExitFailed;
  return verify && !read_back.Report() ? kExitFailed : kExitOk;
}

// After a load that gave kNotRead.
void PrintCannotOpen(const std::string& path) {
  std::fprintf(stderr, "pelorin-cli: cannot open '%s': %s\n", path.c_str(),
               pelorin::image::NotReadReason.c_str());
}

// Loads `path` as the upload would, with its listing unless `listing` is
// null; false (with the reason on standard error) unless it was read. A
// broken file's error box has printed itself already.
bool LoadForCommand(const char* path, pelorin::seams::LineView* listing) {
  const pelorin::image::LoadOutcome outcome = listing != nullptr
                                                  ? pelorin::image::ReadHexFile(path, *listing)
                                                  : pelorin::image::ReadHexFile(path);
  switch (outcome) {
    case pelorin::image::LoadOutcome::kRead:
      return true;
    case pelorin::image::LoadOutcome::kNotRead:
      PrintCannotOpen(path);
      return false;
    case pelorin::image::LoadOutcome::kBroken:
      return false;
  }
  return false;
}

// The listing as the window shows it after the load (a broken file's too, up
// to the broken line).
int Listing(std::span<char*> args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: pelorin-cli listing FILE\n");
    return kExitUsage;
  }
  pelorin::seams::VectorLineView listing;
  const bool read = LoadForCommand(args[0], &listing);
  for (const std::string& line : listing.lines()) std::printf("%s\n", line.c_str());
  return read ? kExitOk : kExitUsage;
}

// The image is written only from a file read whole: a broken file writes nothing.
int Image(std::span<char*> args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: pelorin-cli image FILE OUT\n");
    return kExitUsage;
  }
  if (!LoadForCommand(args[0], nullptr)) return kExitUsage;
  std::string reason;
  if (!pelorin::image::WriteFileWhole(args[1], pelorin::image::FlashImage, &reason)) {
    std::fprintf(stderr, "pelorin-cli: cannot write '%s': %s\n", args[1], reason.c_str());
    return kExitUsage;
  }
  std::printf("top 0x%05X\n", static_cast<unsigned>(pelorin::image::ImageTop));
  return kExitOk;
}

// A progress bar on standard error that follows the upload's progress bar,
// drawn only when standard error is a terminal.
class ProgressLine {
 public:
  ProgressLine() : enabled_(isatty(STDERR_FILENO) == 1) {}
  ~ProgressLine() { Finish(); }
  void Maximum(int maximum) { maximum_ = maximum; }
  void Position(int position) {
    if (!enabled_ || maximum_ <= 0) return;
    if (position == 0) {
      Finish();
      return;
    }
    constexpr int kWidth = 30;
    const int filled = position * kWidth / maximum_;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(stderr, "\r[%s%s] %d/%d pages  %.1f s", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, ' ').c_str(), position, maximum_, seconds);
    drawn_ = true;
  }
  void Finish() {
    if (drawn_) std::fprintf(stderr, "\n");
    drawn_ = false;
  }

 private:
  bool enabled_;
  bool drawn_ = false;
  int maximum_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Why the fast upload wrote nothing, when the chip's answers say so (a
// failed adapter call has shown its box; a stop needs no line).
void PrintFastFailure(const pelorin::isp::FastUploadOutcome& outcome) {
  using pelorin::isp::ReadStatus;
  if (outcome.status == ReadStatus::kOk || outcome.status == ReadStatus::kAdapterFailed ||
      outcome.status == ReadStatus::kStopped) {
    return;
  }
  std::fprintf(stderr, "pelorin-cli: %s\n",
               pelorin::isp::ReadStatusText(outcome.status, outcome.chip).c_str());
}

int Flash(std::span<char*> args) {
  namespace isp = pelorin::isp;
  std::optional<std::string> file;
  bool with_listing = false;
  bool verify = false;
  bool fast = false;
  for (const char* arg : args) {
    if (std::strcmp(arg, "--listing") == 0) {
      with_listing = true;
    } else if (std::strcmp(arg, "--verify") == 0) {
      verify = true;
    } else if (std::strcmp(arg, "--fast") == 0) {
      fast = true;
    } else if (!file) {
      file = arg;
    } else {
      file.reset();
      break;
    }
  }
  if (!file) {
    std::fprintf(stderr, "usage: pelorin-cli flash FILE [--listing] [--verify] [--fast]\n");
    return kExitUsage;
  }
  if (!PrepareBoard()) return kExitUsage;

  pelorin::seams::SetFileChoiceHandler(
      [&file](const std::string&) -> std::optional<std::string> { return file; });
  pelorin::seams::VectorLineView listing;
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
  switch (outcome) {
    case isp::UploadOutcome::kOk:
      return verify && !PrintVerifyOutcome(*verified) ? kExitFailed : kExitOk;
    case isp::UploadOutcome::kFailed:
      PrintFastFailure(fast_outcome);
      return kExitFailed;
    case isp::UploadOutcome::kNotRead:
      PrintCannotOpen(*file);
      return kExitUsage;
    case isp::UploadOutcome::kBroken:
      print_listing();  // as far as the broken line, as `listing` prints it
      break;
    case isp::UploadOutcome::kBusy:
      break;
  }
  return kExitUsage;
}

// Prints a comparison's lines, or the reason it could not be made on
// standard error; true for "verify ok".
bool PrintVerifyOutcome(const pelorin::isp::VerifyOutcome& outcome) {
  namespace isp = pelorin::isp;
  if (outcome.status != isp::ReadStatus::kOk) {
    std::fprintf(stderr, "pelorin-cli: %s\n",
                 isp::ReadStatusText(outcome.status, outcome.chip).c_str());
    return false;
  }
  std::printf("%s", isp::VerifyReport(outcome).c_str());
  std::fflush(stdout);
  return outcome.differences.empty();
}

int Info(std::span<char*> args) {
  namespace isp = pelorin::isp;
  const bool json = args.size() == 1 && std::strcmp(args[0], "--json") == 0;
  if (!args.empty() && !json) {
    std::fprintf(stderr, "usage: pelorin-cli info [--json]\n");
    return kExitUsage;
  }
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

int Verify(std::span<char*> args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: pelorin-cli verify FILE\n");
    return kExitUsage;
  }
  if (!LoadForCommand(args[0], nullptr)) return kExitUsage;
  if (!PrepareBoard()) return kExitUsage;
  ProgressLine progress;
  const pelorin::isp::VerifyOutcome outcome =
      pelorin::isp::VerifyBoard([&progress](int done, int pages) {
        progress.Maximum(pages);
        if (done > 0) progress.Position(done);
      });
  progress.Finish();
  return PrintVerifyOutcome(outcome) ? kExitOk : kExitFailed;
}

// Standard output written in full: false (with the reason on standard
// error) when a write or the flush failed.
bool StandardOutputWritten() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && std::ferror(stdout) == 0) return true;
  const int reason = errno;
  std::fprintf(stderr, "pelorin-cli: cannot write standard output%s%s\n", reason != 0 ? ": " : "",
               reason != 0 ? std::strerror(reason) : "");
  return false;
}

// The exit status once the command has returned `status`.
int Finish(int status) {
  PrintAdapterHint();
  if (!StandardOutputWritten()) status = kExitUsage;
  if (const int signal_number = pelorin::isp::CaughtStopSignal(); signal_number != 0) {
    status = pelorin::isp::StopExitStatus(signal_number);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  pelorin::isp::InstallStopSignals();
  pelorin::serial::ClockReset();
  const char* name = argv[1];
  if (std::strcmp(name, "--version") == 0) {
    std::printf("pelorin-cli %s\n", PELORIN_VERSION);
    return Finish(kExitOk);
  }
  if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) name = "help";
  for (const Command& command : kCommands) {
    if (std::strcmp(command.name, name) == 0) {
      return Finish(command.run(std::span<char*>(argv + 2, static_cast<std::size_t>(argc - 2))));
    }
  }
  std::fprintf(stderr, "pelorin-cli: unknown command '%s'\n\n", argv[1]);
  PrintUsage(stderr);
  return kExitUsage;
}
