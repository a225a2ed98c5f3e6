// FTDI's D2XX library (ftd2xx.dll) as the Windows backend calls it: our own
// declarations of the calls it uses, written from FTDI's "D2XX Programmer's
// Guide" (FT_000071), and their addresses, looked up once at run time
// (LoadLibraryA, GetProcAddress) so that the program starts without the
// driver. The test adapter (sim/win32/) exports the same calls.
#ifndef PELORIN_USB_WIN32_D2XX_LIBRARY_H_
#define PELORIN_USB_WIN32_D2XX_LIBRARY_H_

#include <windows.h>

namespace pelorin::usb::d2xx_library {

using Handle = void*;
using Status = ULONG;  // FT_OK is 0, as in the layer (d2xx.h)

// FT_Purge's mask: the buffer from the chip to the host.
inline constexpr ULONG kPurgeReceive = 1;
// FT_OpenEx's flags.
inline constexpr DWORD kOpenBySerialNumber = 1;
// FT_GetDeviceInfoDetail's buffers: a serial number of up to 16 characters
// and a description of up to 64, each with its terminating zero.
inline constexpr int kSerialNumberBytes = 16;
inline constexpr int kDescriptionBytes = 64;

using OpenFn = Status(WINAPI*)(int device_number, Handle* handle);
using OpenExFn = Status(WINAPI*)(void* arg, DWORD flags, Handle* handle);
using CloseFn = Status(WINAPI*)(Handle handle);
using ReadFn = Status(WINAPI*)(Handle handle, void* buffer, DWORD bytes_to_read,
                               DWORD* bytes_returned);
using WriteFn = Status(WINAPI*)(Handle handle, void* buffer, DWORD bytes_to_write,
                                DWORD* bytes_written);
using SetBaudRateFn = Status(WINAPI*)(Handle handle, ULONG baud_rate);
using SetBitModeFn = Status(WINAPI*)(Handle handle, UCHAR mask, UCHAR mode);
using SetLatencyTimerFn = Status(WINAPI*)(Handle handle, UCHAR timer_ms);
using PurgeFn = Status(WINAPI*)(Handle handle, ULONG mask);
using SetTimeoutsFn = Status(WINAPI*)(Handle handle, ULONG read_timeout_ms, ULONG write_timeout_ms);
using CreateDeviceInfoListFn = Status(WINAPI*)(DWORD* device_count);
using GetDeviceInfoDetailFn = Status(WINAPI*)(DWORD index, DWORD* flags, DWORD* type, DWORD* id,
                                              DWORD* location, void* serial_number,
                                              void* description, Handle* handle);
// The COM port number the driver gave an open adapter's serial line (-1:
// none).
using GetComPortNumberFn = Status(WINAPI*)(Handle handle, LONG* com_port);

// The library's calls; the first six are needed, the others used where the
// library has them.
struct Calls {
  OpenFn open = nullptr;
  CloseFn close = nullptr;
  ReadFn read = nullptr;
  WriteFn write = nullptr;
  SetBaudRateFn set_baud_rate = nullptr;
  SetBitModeFn set_bit_mode = nullptr;
  OpenExFn open_ex = nullptr;
  SetLatencyTimerFn set_latency_timer = nullptr;
  SetTimeoutsFn set_timeouts = nullptr;
  PurgeFn purge = nullptr;
  CreateDeviceInfoListFn create_device_info_list = nullptr;
  GetDeviceInfoDetailFn get_device_info_detail = nullptr;
  GetComPortNumberFn get_com_port_number = nullptr;
};

inline constexpr const char* kLibraryName = "ftd2xx.dll";

}  // namespace pelorin::usb::d2xx_library

#endif  // PELORIN_USB_WIN32_D2XX_LIBRARY_H_
