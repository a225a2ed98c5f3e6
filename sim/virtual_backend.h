// The virtual board behind the adapter layer.
//
// Owns nothing itself: the backend it makes holds one VirtualBoard
// (virtual_board.h) and hands the layer's calls to it, one open device at a
// time, with the costs of the chip's USB side (VirtualBoard::SetUsbCosts).
// Chosen by the board choice (board/board_choice.h); never
// touches a real adapter.
//
// `options` is the text after "virtual:" in PELORIN_BOARD: a state directory and
// comma-separated options, both optional (see ParseBoardOptions). The board
// behind the backend made last is ActiveVirtualBoard().
#ifndef PELORIN_SIM_VIRTUAL_BACKEND_H_
#define PELORIN_SIM_VIRTUAL_BACKEND_H_

#include <memory>
#include <string>

#include "usb/backend.h"

namespace pelorin::sim {

// Null, with `*error` saying why, when the board cannot be set up.
std::unique_ptr<usb::AdapterBackend> MakeVirtualAdapterBackend(const std::string& options,
                                                               std::string* error);

}  // namespace pelorin::sim

#endif  // PELORIN_SIM_VIRTUAL_BACKEND_H_
