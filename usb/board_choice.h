// Which board the adapter layer talks to, from the PELORIN_BOARD variable.
//
// Unset or empty: the real adapter through libftdi1. "virtual" or
// "virtual:DIR[,option...]": the virtual board of sim/. Anything else is a
// mistake that the programs report at start; the layer then finds no device.
// The real adapter is never swapped for the virtual board behind the user's
// back.
#ifndef PELORIN_USB_BOARD_CHOICE_H_
#define PELORIN_USB_BOARD_CHOICE_H_

#include <memory>
#include <string>

#include "usb/backend.h"

namespace pelorin::usb {

struct BoardChoice {
  enum class Kind { kReal, kVirtual, kInvalid };
  Kind kind = Kind::kReal;
  std::string virtual_options;  // kVirtual: the text after "virtual:" (DIR and options)
  std::string error;            // kInvalid: what is wrong, for the user
};

BoardChoice ParseBoardChoice(const char* value);
BoardChoice BoardChoiceFromEnvironment();

// The backend for `choice`. A virtual board that cannot be set up (a damaged
// state file, say) gives the absent backend; `*error` then says why.
std::unique_ptr<AdapterBackend> MakeAdapterBackend(const BoardChoice& choice,
                                                   std::string* error = nullptr);

// Checks PELORIN_BOARD as the layer will read it and sets up its backend now,
// so a program can refuse to start with a clear message. Empty when all is well.
std::string PrepareBoard();

}  // namespace pelorin::usb

#endif  // PELORIN_USB_BOARD_CHOICE_H_
