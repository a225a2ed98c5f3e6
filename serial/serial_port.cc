// The serial module's portable half: its state and the reads that hand out
// what the open port's reader (port_reader.h) holds, the same on every
// platform. Opening, the line settings, writing, purging and RTS are the
// platform's (posix/serial_port.cc, win32/serial_port.cc).
#include "serial/serial_port.h"

#include "serial/open_port.h"

namespace pelorin::serial {

// The module's state at its start values; ResetSerialPort() restores them.
std::intptr_t SerialHandle = kNoSerialPort;
std::unique_ptr<PortReader> port_reader;
std::int32_t port_timeout_ms = kSerialOpenTimeoutMs;

bool HasPort() {
  return SerialHandle != kNoSerialPort && SerialHandle != kInvalidSerialHandle;
}

std::int32_t SerialReadByte() {
  if (!HasPort()) return -1;
  return port_reader->TakeByte(port_timeout_ms + kReadTimeoutPerByteMs);
}

std::size_t SerialTakeReceived(std::vector<std::uint8_t>& out, std::size_t most) {
  if (!HasPort()) return 0;
  return port_reader->Take(out, most);
}

std::uint32_t SerialBytesWaiting() {
  if (!HasPort()) return 0;
  return static_cast<std::uint32_t>(port_reader->Waiting());
}

bool SerialHungUp() {
  return HasPort() && port_reader->Waiting() == 0 && port_reader->Ended();
}

}  // namespace pelorin::serial
