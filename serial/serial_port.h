// RSCOM, serial half: the system's one open COM port, on POSIX termios.
//
// Owns `SerialHandle` (0 for no port, kInvalidSerialHandle after an open that
// failed, else the open port's descriptor), the timeouts of that port and the
// received bytes it has read from the device but not yet handed out: a read
// takes what has arrived in one chunk, so a fast line costs one system call
// per chunk, not per byte. Called from the window's event thread only: port
// selection opens and closes, the terminal reopens, writes, polls and purges,
// the window watches the descriptor for received bytes, the flash upload
// purges. It holds no policy of when to open, and it never reports: every
// failure is silent and shows only in the plain results (no port sends
// nothing, reads -1, counts 0). A device path comes only from the COM
// number's mapping (device_path.h), never from the mode text.
#ifndef PELORIN_SERIAL_SERIAL_PORT_H_
#define PELORIN_SERIAL_SERIAL_PORT_H_

#include <cstdint>
#include <string_view>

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
// t in milliseconds; a negative t counts as 0. False with no port.
bool SerialSetTimeouts(std::int32_t t);
// Closes the port, if any; SerialHandle is 0 afterwards.
void SerialClose();
// Sends the low 8 bits of value; false when the byte could not be handed over in time.
bool SerialWriteByte(std::int32_t value);
// The next received byte (0 to 255), or -1 when none came within the timeout.
// One read of the device takes everything waiting there (up to a chunk); the
// reads after it are served from those bytes at once.
std::int32_t SerialReadByte();
// Discards output not yet sent, then input not yet read, the bytes already
// taken from the device included.
void SerialPurge();
// Received bytes not yet read: those taken from the device and not yet handed
// out, plus those the device holds; 0 on failure.
std::uint32_t SerialBytesWaiting();

// The open port's descriptor, for an event loop that waits until received
// bytes arrive; -1 with no port. Only to be watched: the module reads, writes
// and closes it. Every SerialOpen and SerialClose may change it. The
// descriptor becomes readable only with bytes the device holds, so a watcher
// reads until SerialBytesWaiting is 0.
int SerialPollDescriptor();
// Whether the descriptor shows readable although no byte is waiting: the line
// has hung up (its other end closed, the adapter unplugged). A watcher stops watching then, or it
// wakes for ever. False with no port or with bytes waiting.
bool SerialHungUp();
// Raises (on) or lowers RTS. False where the device has no modem lines.
bool SerialSetRts(bool on);

}  // namespace pelorin::serial

#endif  // PELORIN_SERIAL_SERIAL_PORT_H_
