// The virtual board's module: the board of sim/, on simavr.
#include "board/board_module.h"
#include "sim/virtual_backend.h"
#include "sim/virtual_board.h"

extern "C" pelorin::usb::AdapterBackend* pelorin_board_make(const std::string& options,
                                                            std::string* why) {
  return pelorin::sim::MakeVirtualAdapterBackend(options, why).release();
}

extern "C" void pelorin_board_reset() {
  pelorin::sim::ResetActiveVirtualBoard();
}
