// RSCOM, serial half: the system's one open COM port, on the platform's
// serial calls (posix/serial_port.cc: termios; win32/serial_port.cc: the
// Win32 COM calls); what both share, the reads from the port's reader, in
// serial_port.cc.
//
// Owns `SerialHandle` (0 for no port, kInvalidSerialHandle after an open that
// failed, else the open port's descriptor), the timeouts of that port and,
// through a PortReader (port_reader.h), the received bytes: a thread of the
// module drains the device into a bounded buffer as bytes arrive, and the
// reads hand them out from there. Called from the window's event thread only:
// port selection opens and closes, the terminal reopens, writes, takes what
// arrived and purges, the flash upload purges. It holds no policy of when to
// open, and it never reports: every failure is silent and shows only in the
// plain results (no port sends nothing, reads -1, counts 0). A device path
// comes only from the COM number's mapping (device_path.h), never from the
// mode text.
#ifndef PELORIN_SERIAL_SERIAL_PORT_H_
#define PELORIN_SERIAL_SERIAL_PORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::serial {

inline constexpr std::intptr_t kNoSerialPort = 0;
inline constexpr std::intptr_t kInvalidSerialHandle = -1;  // counts as no port everywhere

extern std::intptr_t SerialHandle;

// The timeouts every SerialOpen sets.
inline constexpr std::int32_t kSerialOpenTimeoutMs = 300;
// A one-byte read waits t + 1 ms for a byte, a one-byte write t + 10 ms for
// room to hand its byte over (the port's timeouts: per byte plus t).
inline constexpr std::int32_t kReadTimeoutPerByteMs = 1;
inline constexpr std::int32_t kWriteTimeoutPerByteMs = 10;

// Closes any port, then opens the one the descriptor ("COM3:9600,N,8,1")
// names, exclusively; a path that is no terminal device counts as a failed
// open. Opens it with DTR and RTS low, raw line control and the mode
// text's settings, and sets the timeouts of kSerialOpenTimeoutMs. 1 when the
// line settings were applied, else 0. A device that opens stays open even
// when it refuses the settings; a mode text that cannot be read changes no
// line setting.
std::int32_t SerialOpen(std::string_view descriptor);
// Whether a port can be set to `baud_rate`: on Linux the rates termios
// names, on Windows any rate above 0 (the driver has the last word).
bool SerialRateSettable(std::uint32_t baud_rate);
// t in milliseconds; a negative t counts as 0. False with no port.
bool SerialSetTimeouts(std::int32_t t);
// Closes the port, if any; SerialHandle is 0 afterwards.
void SerialClose();
// Takes the open port's exclusive mark off as the process ends, leaving the
// port open: safe in a signal handler (one ioctl). Runs by itself at every
// normal end of the process (atexit); the stop signals' handlers call it
// before they end the process at once. Nothing on Windows, whose ports
// carry no such mark.
void SerialClearExclusiveForExit();

// Why the last SerialOpen gave no port with its settings. The port's
// failures stay silent; this is for the window, which says why.
enum class SerialOpenFailureReason {
  kNone,          // it opened, or no open was tried
  kNoDevice,      // the name maps to no device, or nothing is at its path
  kNoPermission,  // the device is there, but this user may not open it
  kBusy,          // another program holds it
  kNotTerminal,   // the path is no serial line
  kSettings,      // it opened, but refused its line settings
  kOther,         // the system refused for another reason (`error_number`)
};
struct SerialOpenFailure {
  SerialOpenFailureReason reason = SerialOpenFailureReason::kNone;
  std::string device_name{};          // "COM3"
  std::string path{};                 // the device it maps to; empty when none
  int error_number = 0;               // the system's error code, when one was given
  std::string group{};                // kNoPermission: the device's group, when known
  bool group_may_read_write = false;  // kNoPermission: its mode lets the group read and write it
  bool group_is_root = false;         // kNoPermission: the group is the superuser's (gid 0)
};
SerialOpenFailure LastSerialOpenFailure();
// The record itself (open_failure.cc), which each platform's SerialOpen
// fills and ResetSerialPort clears; a platform that fills nothing reports
// no reason.
SerialOpenFailure& SerialOpenFailureRecord();

// Closes any open port (its reader goes with it) and puts the handle and the
// timeouts back to their start values.
void ResetSerialPort();
// Sends the low 8 bits of value; false when the byte could not be handed over in time.
bool SerialWriteByte(std::int32_t value);
// The next received byte (0 to 255), or -1 when none came within the timeout
// (at once on a line that hung up).
std::int32_t SerialReadByte();
// Appends the received bytes not yet read to `out`, in order, at most
// `most`; the number appended. One call however many bytes arrived.
std::size_t SerialTakeReceived(std::vector<std::uint8_t>& out, std::size_t most = SIZE_MAX);
// Discards output not yet sent, then input not yet read, the bytes already
// taken from the device included.
void SerialPurge();
// Received bytes not yet read: those taken from the device, and those it held
// beyond the reader's bound when that was last reached; 0 with no port. Asks
// nothing of the device: the reader keeps it drained, up to its bound.
std::uint32_t SerialBytesWaiting();
// Whether the line has ended with every byte it gave read: its other end
// closed or the adapter was unplugged. Reads give -1 at once then. False with
// no port.
bool SerialHungUp();
// Raises (on) or lowers RTS. False where the device has no modem lines.
bool SerialSetRts(bool on);

}  // namespace pelorin::serial

#endif  // PELORIN_SERIAL_SERIAL_PORT_H_
