// The COM port on the Win32 serial calls: CreateFileA on "\\.\COMn",
// GetCommState, BuildCommDCBA on the mode text, SetCommState,
// SetCommTimeouts, WriteFile, PurgeComm, EscapeCommFunction and CloseHandle;
// the port reader (win32/port_reader.cc) drains it with ClearCommError and
// ReadFile. SerialHandle holds the port's HANDLE.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <string>

#include "serial/descriptor.h"
#include "serial/device_path.h"
#include "serial/open_port.h"
#include "serial/port_reader.h"
#include "serial/serial_port.h"

namespace pelorin::serial {

namespace {

// kInvalidSerialHandle (-1) is INVALID_HANDLE_VALUE, what a failed CreateFileA gives.

// The serial driver's read interval: a read ends once the line has been
// quiet this long after a byte.
constexpr DWORD kReadIntervalMs = 1;

HANDLE Port() {
  return reinterpret_cast<HANDLE>(SerialHandle);
}

// Opens the COM device for reading and writing, share mode 0: held by this
// program alone, the open fails while another one holds it. Only COM names
// (device_path.h) are opened, in the device namespace so that COM10 and up
// open too.
// A failed open is told in `failure` (serial_port.h): no such port, or one
// another program holds (Windows answers access denied for it).
std::intptr_t OpenDevice(const std::string& device_name, SerialOpenFailure* failure) {
  std::string_view name = device_name;
  if (name.starts_with(kDeviceNamespacePrefix)) name.remove_prefix(kDeviceNamespacePrefix.size());
  if (!DevicePathFor(name)) return kInvalidSerialHandle;
  const std::string path = std::string(kDeviceNamespacePrefix) + std::string(name);
  HANDLE port = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    failure->path = path;
    failure->reason = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
                          ? SerialOpenFailureReason::kBusy
                          : SerialOpenFailureReason::kNoDevice;
  }
  return reinterpret_cast<std::intptr_t>(port);
}

void ClosePort() {
  port_reader.reset();
  if (HasPort()) ::CloseHandle(Port());
}

// The port's settings with the mode text's on top and the line control of
// every open: binary, no parity check, no flow control of any kind, DTR and
// RTS off. True when the port took them.
bool ApplyModeText(const std::string& mode_text) {
  if (!HasPort()) return false;
  DCB record{};
  record.DCBlength = sizeof record;
  if (!::GetCommState(Port(), &record)) return false;
  ::BuildCommDCBA(mode_text.c_str(), &record);  // its verdict is not looked at
  record.fBinary = TRUE;
  record.fParity = FALSE;
  record.fOutxCtsFlow = FALSE;
  record.fOutxDsrFlow = FALSE;
  record.fDtrControl = DTR_CONTROL_DISABLE;
  record.fDsrSensitivity = FALSE;
  record.fTXContinueOnXoff = FALSE;
  record.fOutX = FALSE;
  record.fInX = FALSE;
  record.fErrorChar = FALSE;
  record.fNull = FALSE;
  record.fRtsControl = RTS_CONTROL_DISABLE;
  record.fAbortOnError = FALSE;
  return ::SetCommState(Port(), &record) != 0;
}

}  // namespace

bool SerialRateSettable(std::uint32_t baud_rate) {
  return baud_rate > 0;
}

std::int32_t SerialOpen(std::string_view descriptor) {
  if (SerialHandle != kNoSerialPort) ClosePort();
  const PortDescriptor parts = SplitDescriptor(descriptor);
  SerialOpenFailure& failure = SerialOpenFailureRecord();
  failure = {.reason = SerialOpenFailureReason::kNoDevice,
             .device_name = std::string(parts.device_name)};
  SerialHandle = OpenDevice(std::string(parts.device_name), &failure);
  const std::int32_t result = ApplyModeText(parts.mode_text) ? 1 : 0;
  if (result == 1) {
    failure = {};
  } else if (HasPort()) {
    failure.reason = SerialOpenFailureReason::kSettings;
  }
  SerialSetTimeouts(kSerialOpenTimeoutMs);
  if (HasPort()) port_reader = std::make_unique<PortReader>(::HandleToLong(Port()));
  return result;
}

bool SerialSetTimeouts(std::int32_t t) {
  if (!HasPort()) return false;
  port_timeout_ms = std::clamp(t, 0, kLongestTimeoutMs);
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = kReadIntervalMs;
  timeouts.ReadTotalTimeoutMultiplier = kReadTimeoutPerByteMs;
  timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(port_timeout_ms);
  timeouts.WriteTotalTimeoutMultiplier = kWriteTimeoutPerByteMs;
  timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(port_timeout_ms);
  return ::SetCommTimeouts(Port(), &timeouts) != 0;
}

void SerialClearExclusiveForExit() {}

void SerialClose() {
  ClosePort();
  SerialHandle = kNoSerialPort;
}

void ResetSerialPort() {
  SerialClose();
  SerialOpenFailureRecord() = {};
  port_timeout_ms = kSerialOpenTimeoutMs;
}

bool SerialWriteByte(std::int32_t value) {
  if (!HasPort()) return false;
  const auto byte = static_cast<unsigned char>(value & 0xFF);
  DWORD written = 0;
  return ::WriteFile(Port(), &byte, 1, &written, nullptr) && written == 1;
}

void SerialPurge() {
  if (!HasPort()) return;
  ::PurgeComm(Port(), PURGE_TXCLEAR);
  port_reader->Purge();
}

bool SerialSetRts(bool on) {
  if (!HasPort()) return false;
  return ::EscapeCommFunction(Port(), on ? SETRTS : CLRRTS) != 0;
}

}  // namespace pelorin::serial
