// D2XXUnit: the system's wrappers around the six adapter calls.
//
// Owns the one adapter handle, the rate variable, the two 65,536-byte adapter
// buffers and the status of the last read or write. Each wrapper makes one
// call and turns a non-zero status into an error box naming that call; it
// never retries, and the caller's sequence goes on after the box. Nothing
// stays open here: callers open and close the adapter for every burst.
#ifndef PELORIN_USB_D2XX_UNIT_H_
#define PELORIN_USB_D2XX_UNIT_H_

#include <array>
#include <cstdint>
#include <string>

#include "usb/d2xx.h"

namespace pelorin::usb {

inline constexpr std::size_t kAdapterBufferSize = 65536;

// Bit modes as the system names them.
inline constexpr std::uint8_t BitModeReset = FT_BITMODE_RESET;
inline constexpr std::uint8_t BitModeAsync = FT_BITMODE_ASYNC_BITBANG;
inline constexpr std::uint8_t BitModeSync = FT_BITMODE_SYNC_BITBANG;

extern FT_HANDLE AdapterHandle;        // null until the first successful open
extern std::uint32_t AdapterBaudRate;  // set by callers right before AdapterSetBaudRate
extern std::array<std::uint8_t, kAdapterBufferSize> AdapterTxBuffer;
extern std::array<std::uint8_t, kAdapterBufferSize> AdapterRxBuffer;
extern FT_STATUS AdapterLastStatus;  // of the last AdapterRead or AdapterWrite
// Calls that have failed (and shown a box) since start; a command compares
// it before and after to learn whether anything went wrong on the way.
extern std::uint32_t AdapterFailures;

// Texts for statuses 1 to 17, appended to the failing call's name; index 0 is unused.
extern const std::array<const char*, 18> AdapterStatusTexts;

FT_STATUS AdapterOpen();
FT_STATUS AdapterClose();
// Read n captures into AdapterRxBuffer; returns the count read.
std::uint32_t AdapterRead(std::int32_t n);
// Write the first n bytes of AdapterTxBuffer; returns the count written.
std::uint32_t AdapterWrite(std::int32_t n);
FT_STATUS AdapterSetBaudRate();
FT_STATUS AdapterSetBitMode(std::uint8_t mask, std::uint8_t mode);

// The error box text for `name` failing with `status`: empty above 17.
std::string AdapterErrorText(const std::string& name, FT_STATUS status);
// Shows that box and counts the failure, unless status is 0.
void AdapterReportError(const std::string& name, FT_STATUS status);

}  // namespace pelorin::usb

#endif  // PELORIN_USB_D2XX_UNIT_H_
