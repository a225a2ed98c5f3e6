// The real adapter: the board's FTDI chip through libftdi1 (posix/ftdi_backend.cc;
// on Windows through FTDI's ftd2xx.dll, win32/ftdi_backend.cc, where the
// libftdi-only parts below are not built).
//
// Device index 0 is the board's adapter among the FTDI devices on the bus
// with one of the chip ids below (PickAdapter in adapter_list.h: the one
// PELORIN_ADAPTER names, or the only one); with several and no choice it
// opens none. Index n > 0 is the n-th of them, whatever the choice. Each open detaches the kernel's
// serial driver for the burst and reattaches it on close, so the board's /dev/ttyUSB device comes
// back for the terminal between bursts. libftdi's results become adapter statuses in one function
// (StatusFromFtdi in the source). Each open also records why it failed, for the programs' hints: an
// adapter that is plugged in but may not be opened by this user, or is held by another program,
// answers FT_DEVICE_NOT_FOUND, as the vendor's library reports a device it cannot open; only
// LastOpenFailure tells the cases apart.
#ifndef PELORIN_USB_FTDI_BACKEND_H_
#define PELORIN_USB_FTDI_BACKEND_H_

#include <memory>

#include "usb/adapter_list.h"
#include "usb/backend.h"

namespace pelorin::usb {

inline constexpr int kFtdiVendorId = 0x0403;
// FT232R/FT245R, FT2232, FT4232, FT232H, FT230X/FT231X.
inline constexpr int kFtdiProductIds[] = {0x6001, 0x6010, 0x6011, 0x6014, 0x6015};

std::unique_ptr<AdapterBackend> MakeFtdiAdapterBackend();

// What the last open through this backend found.
OpenFailure LastOpenFailure();
// Forgets it, as at start (kNone).
void ResetFtdiBackend();

// Why ftdi_usb_open_dev failed with `ftdi_rc` (< 0). libftdi 1.5 answers -4
// for every libusb_open failure and -3 or -5 for every failure to set the
// configuration or claim the interface, so `libusb_rc` is what libusb
// itself says when asked again about the same device: libusb_open's answer
// for -4, claiming the interface's for -3 and -5 (a device pulled in
// between answers LIBUSB_ERROR_NO_DEVICE, not busy); ignored otherwise.
OpenFailureReason OpenFailureFromFtdi(int ftdi_rc, int libusb_rc);

}  // namespace pelorin::usb

#endif  // PELORIN_USB_FTDI_BACKEND_H_
