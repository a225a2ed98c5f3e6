#include "serial/serial_port.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "serial/descriptor.h"
#include "serial/device_path.h"
#include "serial/mode_text.h"
#include "serial/open_port.h"
#include "serial/port_reader.h"
#include "serial/posix/line_control.h"

namespace pelorin::serial {

namespace {

// Why the last open failed; kNone after one that succeeded.
SerialOpenFailure& last_open_failure = SerialOpenFailureRecord();

// Records a failed open at `path` with the system's `error_number`.
void RecordOpenError(const std::string& path, int error_number) {
  last_open_failure.path = path;
  last_open_failure.error_number = error_number;
  switch (error_number) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      last_open_failure.reason = SerialOpenFailureReason::kNoDevice;
      return;
    case EACCES:
    case EPERM: {
      last_open_failure.reason = SerialOpenFailureReason::kNoPermission;
      struct stat status = {};
      if (::stat(path.c_str(), &status) == 0) {
        if (const group* owner = ::getgrgid(status.st_gid); owner != nullptr) {
          last_open_failure.group = owner->gr_name;
        }
        last_open_failure.group_may_read_write =
            (status.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
        last_open_failure.group_is_root = status.st_gid == 0;
      }
      return;
    }
    case EBUSY:
    case EWOULDBLOCK:
      last_open_failure.reason = SerialOpenFailureReason::kBusy;
      return;
  }
  last_open_failure.reason = SerialOpenFailureReason::kOther;
}

// The open port's descriptor while it carries the exclusive mark
// (TIOCEXCL), for SerialClearExclusiveForExit; -1 with none. The mark
// belongs to the terminal, not to this descriptor: it would outlive this
// process for as long as another keeps the terminal open (a
// pseudo-terminal's other end), and keep everyone but root out.
std::atomic<int> exclusive_fd{-1};  // read by the stop signals' handler, on any thread

// Takes the mark off at every normal end of the process (main returning,
// exit); the stop signals' handlers call SerialClearExclusiveForExit
// before they end it at once.
void ClearMarkAtExit() {
  static const bool registered = std::atexit([] { SerialClearExclusiveForExit(); }) == 0;
  (void)registered;
}

// Descriptors 0 to 2 are the standard streams; 0 would also read as "no port".
constexpr int kFirstPortDescriptor = 3;

int PortDescriptorOf() {
  return static_cast<int>(SerialHandle);
}

// Opens the terminal device for reading and writing, held by this program
// alone:
// TIOCEXCL turns away later opens of the terminal (except by root), and the
// advisory lock turns away any program that asks for it, root included.
// O_NOCTTY: the port never becomes the controlling terminal. O_NONBLOCK only
// for the open itself, which would otherwise wait for carrier.
std::intptr_t OpenDevice(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    RecordOpenError(path, errno);
    return kInvalidSerialHandle;
  }
  // Only a terminal device is a serial line: a file, a FIFO or /dev/null at
  // the path would take the typed bytes and feed the receive views.
  if (::isatty(fd) != 1) {
    ::close(fd);
    last_open_failure.reason = SerialOpenFailureReason::kNotTerminal;
    last_open_failure.path = path;
    return kInvalidSerialHandle;
  }
  // Another program that asked for the line alone (TIOCEXCL) keeps it, even
  // from root, whom the kernel would let in (TIOCGEXCL, Linux 3.8).
  if (int exclusive = 0; ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
    ::close(fd);
    RecordOpenError(path, EBUSY);
    return kInvalidSerialHandle;
  }
  if (fd < kFirstPortDescriptor) {
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstPortDescriptor);
    ::close(fd);
    if (moved < 0) {
      RecordOpenError(path, errno);
      return kInvalidSerialHandle;
    }
    fd = moved;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    RecordOpenError(path, errno);
    ::close(fd);
    return kInvalidSerialHandle;
  }
  ::ioctl(fd, TIOCEXCL);
  ClearMarkAtExit();
  exclusive_fd = fd;
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Linux raises DTR and RTS on the first open of a serial port
  // (tty_port_open); this port keeps both off. Fails harmlessly on a
  // pseudo-terminal, which has no modem lines.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, TIOCMBIC, &lines);
  return fd;
}

// Closes the port's device and forgets what was read from it.
void ClosePort() {
  port_reader.reset();
  if (!HasPort()) return;
  const int fd = PortDescriptorOf();
  exclusive_fd = -1;
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);  // also drops the advisory lock
}

// Reads the port's settings, puts the line control and the mode text's
// settings on top and applies them; true when the device holds them all
// afterwards. A text that cannot be read only brings the line control.
bool ApplyModeText(std::string_view mode_text) {
  if (!HasPort()) return false;
  const int fd = PortDescriptorOf();
  termios wanted{};
  if (::tcgetattr(fd, &wanted) != 0) return false;
  const bool rate_settable =
      ApplyLineControl(ParseModeText(mode_text).value_or(LineSettings{}), &wanted);
  if (::tcsetattr(fd, TCSANOW, &wanted) != 0) return false;
  termios applied{};
  return ::tcgetattr(fd, &applied) == 0 && rate_settable && DeviceTookLineControl(wanted, applied);
}

// Waits up to limit_ms for `events` on fd. False on timeout, and at once
// when the device reports an error or a hang-up instead.
bool WaitFor(int fd, short events, std::int32_t limit_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int wait_ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, wait_ms);
    if (ready > 0) return (watched.revents & events) != 0;
    if (ready < 0 && errno != EINTR) return false;
    if (ready == 0 && wait_ms == 0) return false;
  }
}

}  // namespace

bool SerialRateSettable(std::uint32_t baud_rate) {
  return SpeedForBaudRate(baud_rate).has_value();
}

std::int32_t SerialOpen(std::string_view descriptor) {
  // SerialHandle keeps the closed value for a moment; the open overwrites it.
  if (SerialHandle != kNoSerialPort) ClosePort();
  const PortDescriptor parts = SplitDescriptor(descriptor);
  const std::optional<std::string> path = DevicePathFor(parts.device_name);
  last_open_failure = {.reason = SerialOpenFailureReason::kNoDevice,
                       .device_name = std::string(parts.device_name)};
  SerialHandle = path ? OpenDevice(*path) : kInvalidSerialHandle;
  // The line is raw before the reader takes its first byte.
  std::int32_t result = ApplyModeText(parts.mode_text) ? 1 : 0;
  if (HasPort()) {
    port_reader = std::make_unique<PortReader>(PortDescriptorOf());
    if (!port_reader->started()) {
      // No reader, no port: a close could never stop it.
      ClosePort();
      SerialHandle = kInvalidSerialHandle;
      last_open_failure.reason = SerialOpenFailureReason::kOther;
      last_open_failure.path = *path;
      SerialSetTimeouts(kSerialOpenTimeoutMs);
      return 0;
    }
  }
  if (result == 1) {
    last_open_failure = {};
  } else if (HasPort()) {
    last_open_failure.reason = SerialOpenFailureReason::kSettings;
    last_open_failure.path = *path;
  }
  SerialSetTimeouts(kSerialOpenTimeoutMs);
  return result;
}

bool SerialSetTimeouts(std::int32_t t) {
  if (!HasPort()) return false;
  port_timeout_ms = std::clamp(t, 0, kLongestTimeoutMs);
  return true;
}

void SerialClearExclusiveForExit() {
  const int fd = exclusive_fd;
  if (fd >= 0) ::ioctl(fd, TIOCNXCL);
}

void SerialClose() {
  ClosePort();
  SerialHandle = kNoSerialPort;
}

void ResetSerialPort() {
  SerialClose();
  last_open_failure = {};
  port_timeout_ms = kSerialOpenTimeoutMs;
}

bool SerialWriteByte(std::int32_t value) {
  if (!HasPort()) return false;
  const int fd = PortDescriptorOf();
  const auto byte = static_cast<unsigned char>(value & 0xFF);
  if (!WaitFor(fd, POLLOUT, port_timeout_ms + kWriteTimeoutPerByteMs)) return false;
  ssize_t written;
  do {
    written = ::write(fd, &byte, 1);
  } while (written < 0 && errno == EINTR);
  return written == 1;
}

void SerialPurge() {
  if (!HasPort()) return;
  ::tcflush(PortDescriptorOf(), TCOFLUSH);
  port_reader->Purge();
}

bool SerialSetRts(bool on) {
  if (!HasPort()) return false;
  int lines = TIOCM_RTS;
  return ::ioctl(PortDescriptorOf(), on ? TIOCMBIS : TIOCMBIC, &lines) == 0;
}

}  // namespace pelorin::serial
