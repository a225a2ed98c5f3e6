// The real adapter: the board's FTDI chip through libftdi1.
//
// Device index 0 is the first FTDI device on the bus with one of the chip ids
// below. Each open detaches the kernel's serial driver for the burst and
// reattaches it on close, so the board's /dev/ttyUSB device comes back for the
// terminal between bursts. libftdi's results become adapter statuses in one
// function (StatusFromFtdi in the source).
#ifndef PELORIN_USB_FTDI_BACKEND_H_
#define PELORIN_USB_FTDI_BACKEND_H_

#include <memory>

#include "usb/backend.h"

namespace pelorin::usb {

inline constexpr int kFtdiVendorId = 0x0403;
// FT232R/FT245R, FT2232, FT4232, FT232H, FT230X/FT231X.
inline constexpr int kFtdiProductIds[] = {0x6001, 0x6010, 0x6011, 0x6014, 0x6015};

std::unique_ptr<AdapterBackend> MakeFtdiAdapterBackend();

}  // namespace pelorin::usb

#endif  // PELORIN_USB_FTDI_BACKEND_H_
