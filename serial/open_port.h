// The open port's state that the portable serial_port.cc and the platform's
// (posix/serial_port.cc, win32/serial_port.cc) share: whether SerialHandle
// names a port, the port's reader and its timeout t. The platform's open
// makes the reader and its close drops it; the reads that only hand out what
// the reader holds are portable. Only serial/ includes this header.
#ifndef PELORIN_SERIAL_OPEN_PORT_H_
#define PELORIN_SERIAL_OPEN_PORT_H_

#include <climits>
#include <cstdint>
#include <memory>

#include "serial/port_reader.h"
#include "serial/serial_port.h"

namespace pelorin::serial {

// True while SerialHandle names an open port.
bool HasPort();

// The open port's receiving side; null while no port is open.
extern std::unique_ptr<PortReader> port_reader;
// The open port's timeout t; meaningful only while a port is open.
extern std::int32_t port_timeout_ms;
// Keeps t + the per-byte part within an int.
inline constexpr std::int32_t kLongestTimeoutMs = INT_MAX - kWriteTimeoutPerByteMs;

}  // namespace pelorin::serial

#endif  // PELORIN_SERIAL_OPEN_PORT_H_
