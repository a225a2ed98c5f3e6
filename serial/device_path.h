// COM port names mapped to device paths.
//
// "COMn" and its device-namespace form "\\.\COMn" (n in decimal, no leading
// zero) mean the path in the environment variable PELORIN_COMn when that is
// set and not empty, else the board's own port when a board has named one
// for n (none when it named an empty path: its adapter has no tty), else a
// USB serial port: /dev/ttyUSB<n-1>, COM1 the first. With a board port
// /dev/ttyUSBk at COM3 the other numbers count the other USB serial ports
// from COM1 up, the board's left out: COM1 and COM2 the first two, COM4 the
// third. COM0 means nothing unless PELORIN_COM0 names a device. Any other
// name means no device. Used by SerialOpen; it never opens anything, and the
// path never comes from the mode text.
//
// The board's own port is set by the board: the virtual board's
// pseudo-terminal, or the tty of the real board's adapter (app/); this
// module knows nothing else of that board.
#ifndef PELORIN_SERIAL_DEVICE_PATH_H_
#define PELORIN_SERIAL_DEVICE_PATH_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin::serial {

// Reads one environment variable: its value, or null when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

std::optional<std::string> DevicePathFor(std::string_view device_name,
                                         const EnvironmentLookup& lookup);
// The same, from the process's environment.
std::optional<std::string> DevicePathFor(std::string_view device_name);

// COM`number` means `path` from now on (no device for an empty path),
// unless its variable is set. One board port at a time: a later call
// replaces the earlier one. Any thread.
void SetBoardComPort(int number, std::string path);
// Forgets the board's port, if it is still `path`.
void ClearBoardComPort(const std::string& path);
// Forgets any board port, as at start.
void ResetBoardComPort();

}  // namespace pelorin::serial

#endif  // PELORIN_SERIAL_DEVICE_PATH_H_
