// What every pelorin-cli command is made of, and the helpers they share.
//
// A command is one `Command`: its name, its help (the usage line's
// arguments, a summary, what it prints, its options), and the function that
// runs it on arguments the option parser (cli/options.h) has checked. Each
// command family keeps its Command definitions beside its code
// (cli/*_command.cc); cli/main.cc lists them in its table. Commands print
// their results on standard output and everything else on standard error.
#ifndef PELORIN_CLI_COMMAND_H_
#define PELORIN_CLI_COMMAND_H_

#include <span>
#include <string>
#include <vector>

#include "seams/line_view.h"

namespace pelorin::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// One option of a command: "--name", or "-c" when `short_name` is set.
struct Option {
  const char* name;
  char short_name = 0;
  const char* value = nullptr;  // the value's name ("hex|bin") when it takes one
  const char* help = "";
};

// A command's arguments once the parser has read them.
class Arguments {
 public:
  std::vector<std::string> operands;  // in order, options taken out

  // True when the option `name` was given.
  bool Has(const std::string& name) const;
  // The last value given to `name`, or `fallback` when it was not given.
  std::string Value(const std::string& name, const std::string& fallback = "") const;
  void Add(const std::string& name, const std::string& value);

 private:
  std::vector<std::pair<std::string, std::string>> given_;
};

struct Command {
  const char* name;
  const char* args;     // the usage line after the name
  const char* summary;  // one sentence
  const char* prints;   // what it prints on standard output
  std::span<const Option> options;
  int min_operands = 0;
  int max_operands = 0;
  int (*run)(const Arguments& args) = nullptr;
  // Another command of the same first word, whose help follows this one's
  // ("fuses" and "fuses set").
  const Command* other_form = nullptr;
};

// "usage: pelorin-cli NAME ARGS" on standard error.
void PrintCommandUsage(const Command& command);

// Sets up the board that PELORIN_BOARD names and claims its adapter for the
// rest of the run (usb/adapter_claim.h); false (with the reason on standard
// error) when it cannot be used, or another program's command holds it.
bool PrepareBoard();
// Another program held the adapter: the run ends with kExitFailed.
bool AdapterClaimRefused();

// --format hex|bin of the commands that load a flash image (flash, verify,
// image): image::LoadFormat for the load, by FILE's name when not given
// (.bin in any case: raw); false (with the reason on standard error) for
// another value.
bool ChooseImageFormat(const Arguments& args, const char* command);
// The option itself, for those commands' tables.
inline constexpr Option kImageFormatOption = {
    "format", 0, "hex|bin",
    "Intel HEX, or the raw 128 KiB image read writes; the default goes by FILE's extension "
    "(.bin in any case: raw)"};

// After a load that gave kNotRead.
void PrintCannotOpen(const std::string& path);
// "pelorin-cli: cannot write 'PATH': REASON" on standard error.
void PrintCannotWrite(const std::string& path, const std::string& reason);
// With --json standard output holds the object, so FILE "-" would mix the
// file into it: false (with the reason) for "-" while a report is wanted.
bool StandardOutputFreeFor(const std::string& path);

// Loads `path` as the upload would, with its listing unless `listing` is
// null; false (with the reason on standard error) unless it was read. A
// broken file's error box has printed itself already.
bool LoadForCommand(const std::string& path, seams::LineView* listing);

// Prints the error boxes on standard error (clear of the progress bar) and
// keeps the first adapter call's (the failure the others follow from), for
// the reason line after a failure.
void WatchErrorBoxes();
// The text of the command's first failed adapter call's box; empty when none.
const std::string& FirstErrorBox();

// -v: each adapter burst on standard error as it ends, with its purpose
// and its time.
void ShowSteps();

// "pelorin-cli: TEXT" on standard error: why the command failed.
void PrintReason(const std::string& text);

// Why a programming session failed, as far as the adapter layer and the
// entry tell: a stop ("stopped by SIGINT"), a failed adapter call ("the
// adapter call FT_Open failed: Device not found"), no answer to Programming
// Enable (the echo read and the one expected). `cause` is empty when none
// of them happened; `advice` says what to check, when there is something.
struct Failure {
  std::string cause;
  std::string advice;
  bool stopped = false;
  bool adapter = false;  // an adapter call failed: the release may not have been made
  bool opened = false;   // an adapter was opened: its lines may have been driven
};
Failure SessionFailure();
// What became of the board's lines after `failure`: "the board was
// released", "the board may still be held" (an adapter call failed after an
// adapter was opened) or "the board was not touched" (no adapter was opened).
std::string ReleaseText(const Failure& failure);
// "CAUSE[ DETAIL]; STATE[; ADVICE]" for the reason line.
std::string FailureLine(const Failure& failure, const std::string& detail,
                        const std::string& state);

// The whole program: the command named by argv[1] with its arguments (UTF-8),
// its exit status. main (cli/main.cc) and, on Windows, wmain
// (cli/win32/wide_main.cc) call it.
int Main(int argc, char** argv);

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_COMMAND_H_
