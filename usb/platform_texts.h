// The words of the adapter's failure texts that name the platform's own
// tools and places: on Linux the adapters' list, the udev rule and the USB
// device nodes (posix/platform_texts.cc); on Windows Device Manager, FTDI's
// driver and the serial numbers the driver lists (win32/platform_texts.cc).
// The sentences around them are adapter_list's, the same on both.
#ifndef PELORIN_USB_PLATFORM_TEXTS_H_
#define PELORIN_USB_PLATFORM_TEXTS_H_

#include <string>

namespace pelorin::usb {

// What follows "no FTDI adapter is plugged in": where to look and what to try.
std::string NoAdapterHint();
// What follows "... may not open it: ".
std::string NoPermissionHint();
// Where an adapter is, for its name in a message: "/dev/bus/usb/001/005"; ""
// on Windows, where the driver names no bus.
std::string AdapterPlace(int bus, int address);
// Why a choice "usb:BBB/DDD" is refused here; "" where it names an adapter.
std::string UsbChoiceRefusal();

}  // namespace pelorin::usb

#endif  // PELORIN_USB_PLATFORM_TEXTS_H_
