#include "tests/support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace pelorin::testing {

PseudoTerminal::PseudoTerminal(int port) {
  char name[PATH_MAX] = {};
  if (openpty(&master_, &held_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
  fcntl(master_, F_SETFL, O_NONBLOCK);
  device_ = name;
  variable_ = "PELORIN_COM" + std::to_string(port);
  setenv(variable_.c_str(), device_.c_str(), 1);
}

PseudoTerminal::~PseudoTerminal() {
  unsetenv(variable_.c_str());
  close(master_);
  close(held_);
}

void PseudoTerminal::Send(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
  }
}

std::size_t PseudoTerminal::Offer(const std::vector<std::uint8_t>& bytes) {
  const ssize_t n = write(master_, bytes.data(), bytes.size());
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::vector<std::uint8_t> PseudoTerminal::Received(std::size_t most, int wait_ms) {
  std::vector<std::uint8_t> got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (got.size() < most) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd = {master_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
    std::uint8_t buffer[256];
    const ssize_t n = read(master_, buffer, std::min(sizeof buffer, most - got.size()));
    if (n > 0) got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

std::uint32_t PseudoTerminal::BaudRate() const {
  termios settings{};
  if (tcgetattr(held_, &settings) != 0) return 0;
  switch (cfgetispeed(&settings)) {
    case B300:
      return 300;
    case B600:
      return 600;
    case B1200:
      return 1200;
    case B2400:
      return 2400;
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    default:
      return 0;
  }
}

}  // namespace pelorin::testing
