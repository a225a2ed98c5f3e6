// The real board's module: the adapter on the USB cable, through libftdi1.
#include "board/board_module.h"

extern "C" pelorin::usb::AdapterBackend* pelorin_board_make(const std::string&, std::string*) {
  return pelorin::usb::MakeFtdiAdapterBackend().release();
}

extern "C" void pelorin_board_reset() {
  pelorin::usb::ResetFtdiBackend();
}

extern "C" void pelorin_board_last_open_failure(pelorin::usb::OpenFailure* failure) {
  *failure = pelorin::usb::LastOpenFailure();
}
