// What a board's module exports: the entry points board_choice.cc looks up
// after loading it. Each board whose backend needs libraries of its own (the
// simulator, libftdi1 and libusb) lives in a module of its own, so a program
// maps those libraries only when it opens that board; commands that never
// touch a board (the listing, the image, the help) never load one.
#ifndef PELORIN_BOARD_BOARD_MODULE_H_
#define PELORIN_BOARD_BOARD_MODULE_H_

#include <string>

#include "usb/backend.h"
#include "usb/ftdi_backend.h"

// Every module: the board's backend for `options` (the text after "name:"),
// owned by the caller; null with the reason in `*why` when it cannot be set up.
extern "C" pelorin::usb::AdapterBackend* pelorin_board_make(const std::string& options,
                                                            std::string* why);
using PelorinBoardMake = decltype(&pelorin_board_make);
inline constexpr const char* kBoardMakeSymbol = "pelorin_board_make";

// The real board's module only: what its last open found (usb::LastOpenFailure),
// written to `*failure` (a C function hands no C++ value back).
extern "C" void pelorin_board_last_open_failure(pelorin::usb::OpenFailure* failure);
using PelorinBoardLastOpenFailure = decltype(&pelorin_board_last_open_failure);
inline constexpr const char* kBoardLastOpenFailureSymbol = "pelorin_board_last_open_failure";

// Every module: its own module-level state back to its start values.
extern "C" void pelorin_board_reset();
using PelorinBoardReset = decltype(&pelorin_board_reset);
inline constexpr const char* kBoardResetSymbol = "pelorin_board_reset";

#endif  // PELORIN_BOARD_BOARD_MODULE_H_
