#include "sim/board_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serial/posix/line_control.h"

namespace pelorin::sim {
namespace {

constexpr std::size_t kReadChunk = 256;
constexpr std::size_t kLongestPath = 128;
// What the device holds before a terminal sets its own line: raw bytes at
// the rate every COM port starts with here.
constexpr speed_t kFirstSpeed = B9600;

std::string SystemError(const char* what) {
  return std::string("virtual board: cannot make its serial port: ") + what + ": " +
         std::strerror(errno);
}

}  // namespace

std::unique_ptr<BoardPty> BoardPty::Open(std::string* error) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0) {
    *error = SystemError("posix_openpt");
    return nullptr;
  }
  char name[kLongestPath];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    *error = SystemError("grantpt");
    ::close(master);
    return nullptr;
  }
  std::unique_ptr<BoardPty> pty(new BoardPty(master, name));
  // Opened and closed once: until then the master cannot tell that no
  // program holds the device, and would keep what it is given for the first.
  const int device = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (device < 0) {
    *error = SystemError(name);
    return nullptr;
  }
  termios line{};
  if (::tcgetattr(device, &line) == 0) {
    ::cfmakeraw(&line);
    ::cfsetispeed(&line, kFirstSpeed);
    ::cfsetospeed(&line, kFirstSpeed);
    ::tcsetattr(device, TCSANOW, &line);
  }
  ::close(device);
  return pty;
}

BoardPty::~BoardPty() {
  ::close(master_);
}

bool BoardPty::TerminalOpen() const {
  // The master sees a hang-up while no program holds the device.
  pollfd watched{master_, 0, 0};
  return ::poll(&watched, 1, 0) >= 0 && (watched.revents & POLLHUP) == 0;
}

std::vector<std::uint8_t> BoardPty::TakeInput() {
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(master_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // nothing more (EAGAIN), or no program holds the device (EIO)
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

std::vector<std::uint8_t> BoardPty::TakeInput(std::size_t most) {
  std::vector<std::uint8_t> bytes(most);
  std::size_t done = 0;
  while (done < most) {
    const ssize_t n = ::read(master_, bytes.data() + done, most - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // nothing more (EAGAIN), or no program holds the device (EIO)
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

void BoardPty::DropInput() {
  std::uint8_t chunk[kReadChunk];
  for (std::size_t dropped = 0; dropped < kDropLimit;) {
    const ssize_t n = ::read(master_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    dropped += static_cast<std::size_t>(n);
  }
}

void BoardPty::Deliver(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty() || !TerminalOpen()) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the terminal's input is full: the rest is lost
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace pelorin::sim
