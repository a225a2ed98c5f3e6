// BoardPty::BaudRate, apart from board_pty.cc: the kernel's termios2, which
// holds any rate (BOTHER) as a number, cannot share a file with the C
// library's termios.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "sim/board_pty.h"

namespace pelorin::sim {

std::optional<std::uint32_t> BoardPty::BaudRate() const {
  // On the master, the line settings read are those the terminal set on the
  // device; c_ospeed is the rate in baud, a standard one or any other a
  // program set (as a USB serial adapter takes any rate), 0 at B0.
  termios2 line{};
  if (::ioctl(master_, TCGETS2, &line) != 0 || line.c_ospeed == 0) return std::nullopt;
  return line.c_ospeed;
}

}  // namespace pelorin::sim
