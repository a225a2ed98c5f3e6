// The line control every open port gets, on a termios record.
//
// Pure functions over `termios`, used by SerialOpen between reading the
// port's settings and applying them. Every port is raw: no flow control of
// any kind (hardware or XON/XOFF), no character processing in either
// direction, no echo, no signals, parity not checked on input, zero bytes
// received as they are, the receiver on and the modem lines ignored. Reads
// return at once with what is there: the port's timeouts are waited out with
// poll, not with the driver's tenths of a second. DTR and RTS are not
// termios settings; SerialOpen lowers them itself.
#ifndef PELORIN_SERIAL_POSIX_LINE_CONTROL_H_
#define PELORIN_SERIAL_POSIX_LINE_CONTROL_H_

#include <termios.h>

#include <cstdint>
#include <optional>

#include "serial/mode_text.h"

namespace pelorin::serial {

// The termios speed for a rate, or nothing when the driver interface has no
// such rate (0 among them: on termios it would hang up the line).
std::optional<speed_t> SpeedForBaudRate(std::uint32_t baud_rate);
// The rate of a termios speed; nothing for B0 (hang up) and speeds not listed.
std::optional<std::uint32_t> BaudRateForSpeed(speed_t speed);

// Puts the line control and the given settings into `record`; settings
// without a value stay as the record has them. False when the rate is one
// the driver cannot set: the record's rate then stays, all else is applied.
bool ApplyLineControl(const LineSettings& settings, termios* record);

// Whether the record read back from the device holds what was asked of it:
// the rates, the frame, the handshake and the raw modes. A driver may drop
// what it cannot do (a pseudo-terminal keeps only 8 data bits without
// parity), and tcsetattr succeeds when any part of a request was taken.
bool DeviceTookLineControl(const termios& wanted, const termios& applied);

}  // namespace pelorin::serial

#endif  // PELORIN_SERIAL_POSIX_LINE_CONTROL_H_
