// Which board the adapter layer talks to, from the PELORIN_BOARD variable.
//
// Owns the table of boards (kBoards in board_choice.cc): every backend the
// programs can choose is named there and nowhere else; no backend names
// another. Unset or empty: the real adapter through libftdi1 ("real" names it
// explicitly). "virtual" or "virtual:DIR[,option...]": the virtual board of
// sim/. Anything else is a mistake that the programs report at start; the
// layer then finds no device. The real adapter is never swapped for the
// virtual board behind the user's back. Each board's backend is a module
// loaded when that board is chosen (board_module.h), so a program that never
// prepares a board never maps the simulator or the USB libraries; on Windows
// the real board is linked in and there is no virtual board.
#ifndef PELORIN_BOARD_BOARD_CHOICE_H_
#define PELORIN_BOARD_BOARD_CHOICE_H_

#include <memory>
#include <string>

#include "usb/backend.h"
#include "usb/ftdi_backend.h"

namespace pelorin::board {

struct BoardChoice {
  enum class Kind { kReal, kVirtual, kInvalid };
  Kind kind = Kind::kReal;
  std::string virtual_options;  // kVirtual: the text after "virtual:" (DIR and options)
  std::string error;            // kInvalid: what is wrong, for the user
};

BoardChoice ParseBoardChoice(const char* value);
BoardChoice BoardChoiceFromEnvironment();

// The backend for `choice`. A board whose module cannot be loaded, or a
// virtual board that cannot be set up (a damaged state file, say), gives the
// absent backend; `*error` then says why.
std::unique_ptr<usb::AdapterBackend> MakeAdapterBackend(const BoardChoice& choice,
                                                        std::string* error = nullptr);

// What the last open of the real adapter found (usb::LastOpenFailure); kNone
// when the real adapter's module was never loaded.
usb::OpenFailure LastOpenFailure();

// Puts the state of every module loaded so far back to its start values (its
// last open, its active board); the modules stay loaded.
void ResetBoardModules();

// Reads PELORIN_BOARD and installs its backend behind the adapter layer, so a
// program can refuse to start with a clear message; for the real adapter a
// PELORIN_ADAPTER that names no adapter is refused the same way (the absent
// backend is installed). Empty when all is well.
// Both programs call it before any adapter call.
std::string PrepareBoard();

}  // namespace pelorin::board

#endif  // PELORIN_BOARD_BOARD_CHOICE_H_
