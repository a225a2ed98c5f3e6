#include "cli/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace pelorin::cli {

struct Console::Saved {
  termios modes{};
};

Console::Console() {
  termios modes{};
  if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &modes) != 0) return;
  saved_ = std::make_unique<Saved>(Saved{modes});
  // Keys one by one: no line editing, echo or signal keys, no flow control
  // keys, Enter as typed (13). Output is left as it is.
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  keys_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &modes) == 0;
  if (!keys_) saved_.reset();
}

Console::~Console() {
  if (saved_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_->modes);
}

bool Console::Read(std::vector<std::uint8_t>& out, int wait_ms) {
  if (ended_) return false;
  pollfd input{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
  const int ready = ::poll(&input, 1, wait_ms);
  if (ready <= 0) return true;  // nothing yet, or a signal came
  std::uint8_t bytes[256];
  const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  out.insert(out.end(), bytes, bytes + n);
  return true;
}

}  // namespace pelorin::cli
