// The D2XX-style adapter layer: six calls to the board's USB adapter chip,
// and a seventh, FT_SetLatencyTimer, that only the fast upload makes.
//
// Owns the table of open handles and the backend behind them. A handle is a
// token the layer hands out on FT_Open and forgets on FT_Close; a closed,
// unknown or null handle never reaches a backend and answers
// FT_INVALID_HANDLE. The backend is the real adapter (ftdi_backend.h) unless a
// program or test installed another (the programs install the one
// PELORIN_BOARD chooses, board/board_choice.h).
// Every call returns a status, FT_OK (0) for success; none throws.
#ifndef PELORIN_USB_D2XX_H_
#define PELORIN_USB_D2XX_H_

#include <cstdint>

namespace pelorin::usb {

using FT_STATUS = std::uint32_t;
using FT_HANDLE = void*;

// Statuses, in the order of the adapter's status texts (d2xx_unit.h).
enum : FT_STATUS {
  FT_OK = 0,
  FT_INVALID_HANDLE = 1,
  FT_DEVICE_NOT_FOUND = 2,
  FT_DEVICE_NOT_OPENED = 3,
  FT_IO_ERROR = 4,
  FT_INSUFFICIENT_RESOURCES = 5,
  FT_INVALID_PARAMETER = 6,
  FT_INVALID_BAUD_RATE = 7,
  FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
  FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
  FT_FAILED_TO_WRITE_DEVICE = 10,
  FT_EEPROM_READ_FAILED = 11,
  FT_EEPROM_WRITE_FAILED = 12,
  FT_EEPROM_ERASE_FAILED = 13,
  FT_EEPROM_NOT_PRESENT = 14,
  FT_EEPROM_NOT_PROGRAMMED = 15,
  FT_INVALID_ARGS = 16,
  FT_OTHER_ERROR = 17,
};

// Bit modes for FT_SetBitMode.
enum : std::uint8_t {
  FT_BITMODE_RESET = 0x00,          // lines back to the chip's serial function
  FT_BITMODE_ASYNC_BITBANG = 0x01,  // written bytes go onto the lines in order
  FT_BITMODE_SYNC_BITBANG = 0x04,   // as async, and one capture per written byte
};

// Opens adapter number `device_number` (0: the first one found).
FT_STATUS FT_Open(int device_number, FT_HANDLE* handle);
FT_STATUS FT_Close(FT_HANDLE handle);
// Delivers up to `bytes_to_read` bytes; in synchronous bit-bang mode byte k is
// the capture that belongs to written byte k.
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, std::uint32_t bytes_to_read,
                  std::uint32_t* bytes_returned);
FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytes_to_write,
                   std::uint32_t* bytes_written);
// In bit-bang mode the rate sets the pace at which written bytes are put out.
FT_STATUS FT_SetBaudRate(FT_HANDLE handle, std::uint32_t baud_rate);
// A 1 bit in `mask` makes that line an output.
FT_STATUS FT_SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode);

// The chip's receive-buffer timer: bytes it has for the host wait at most
// this long before they are sent in a short packet. 1 to 255 ms, 16 after
// power-up (FTDI AN232B-04, "Data Throughput, Latency and Handshaking";
// libftdi's ftdi_set_latency_timer takes the same range).
inline constexpr std::uint8_t kMinLatencyTimerMs = 1;
FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, std::uint8_t timer_ms);

}  // namespace pelorin::usb

#endif  // PELORIN_USB_D2XX_H_
