// The answers to the ioctls of the board's adapter's tty (/dev/ttyUSB0):
// a table of the terminal requests a USB serial port answers (kTtyIoctls),
// over the modem lines in usbfs_server_impl.h.
//
// The tty is a link to the board's pseudo-terminal, and umockdev's preload
// sends each ioctl() a program on the bus makes on it here (glibc's
// tcgetattr, tcsetattr, tcflush and tcdrain make the system call themselves
// and reach the pseudo-terminal directly). Line settings in both forms
// (termios and termios2, so any rate), flushes, drains and breaks, flow
// control, the exclusive mark, the queue counts, the window size and the
// descriptor's own flags are handed back to the program to run on the
// pseudo-terminal, as the kernel runs them on the tty: umockdev's preload
// runs the call itself when the answer says the request is not emulated.
// The modem lines, which a pseudo-terminal does not have, are answered here
// as the FT232R's serial driver answers them (TIOCMGET, TIOCMSET, TIOCMBIS,
// TIOCMBIC). Any other request fails with ENOTTY, as on a tty whose driver
// lacks it.
#include <asm/termbits.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <cerrno>
#include <mutex>

#include "usbbus/usbfs_server_impl.h"

namespace pelorin::usbbus {
namespace {

// umockdev's answer that makes the preload make the call itself.
constexpr long kRunOnThePort = -100;

// The modem inputs of the FT232R in its serial mode are CTS# (D3), DSR#
// (D5), DCD# (D6) and RI# (D7): on this board the target's RESET, MISO, SCK
// and MOSI, which a running program leaves as inputs, pulled up by the
// adapter: none asserted.
constexpr int kModemInputs = 0;
constexpr int kModemOutputs = TIOCM_DTR | TIOCM_RTS;

using Bus = UsbfsServer::Impl;

// The int the argument points to, changed by `change` under the lines'
// lock; -EFAULT if there is none.
template <typename F>
int WithLines(Bus& bus, UMockdevIoctlClient* client, F change) {
  UMockdevIoctlData* d = Resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(int));
  if (d == nullptr) return -EFAULT;
  {
    std::lock_guard lock(bus.tty_mu);
    change(reinterpret_cast<int*>(d->data), &bus.tty_lines);
  }
  g_object_unref(d);
  return 0;
}

int GetLines(Bus& bus, UMockdevIoctlClient* client) {
  return WithLines(bus, client, [](int* arg, int* lines) { *arg = *lines | kModemInputs; });
}
int SetLines(Bus& bus, UMockdevIoctlClient* client) {
  return WithLines(bus, client, [](int* arg, int* lines) { *lines = *arg & kModemOutputs; });
}
int RaiseLines(Bus& bus, UMockdevIoctlClient* client) {
  return WithLines(bus, client, [](int* arg, int* lines) { *lines |= *arg & kModemOutputs; });
}
int LowerLines(Bus& bus, UMockdevIoctlClient* client) {
  return WithLines(bus, client, [](int* arg, int* lines) { *lines &= ~(*arg & kModemOutputs); });
}

struct TtyIoctl {
  unsigned long request;
  // Null: the program runs it on the pseudo-terminal. Else answers 0 or a
  // negative errno.
  int (*answer)(Bus& bus, UMockdevIoctlClient* client);
};

constexpr TtyIoctl kTtyIoctls[] = {
    // Line settings: termios, termios2 (any rate, BOTHER) and the old termio.
    {TCGETS, nullptr},
    {TCSETS, nullptr},
    {TCSETSW, nullptr},
    {TCSETSF, nullptr},
    {TCGETS2, nullptr},
    {TCSETS2, nullptr},
    {TCSETSW2, nullptr},
    {TCSETSF2, nullptr},
    {TCGETA, nullptr},
    {TCSETA, nullptr},
    {TCSETAW, nullptr},
    {TCSETAF, nullptr},
    // Drain, break, flow, flush.
    {TCSBRK, nullptr},
    {TCSBRKP, nullptr},
    {TIOCSBRK, nullptr},
    {TIOCCBRK, nullptr},
    {TCXONC, nullptr},
    {TCFLSH, nullptr},
    // The exclusive mark, the queues, the window, the line discipline, the
    // controlling terminal.
    {TIOCEXCL, nullptr},
    {TIOCNXCL, nullptr},
    {TIOCGEXCL, nullptr},
    {FIONREAD, nullptr},
    {TIOCOUTQ, nullptr},
    {TIOCGWINSZ, nullptr},
    {TIOCSWINSZ, nullptr},
    {TIOCGETD, nullptr},
    {TIOCSETD, nullptr},
    {TIOCSCTTY, nullptr},
    {TIOCNOTTY, nullptr},
    {TIOCGPGRP, nullptr},
    {TIOCSPGRP, nullptr},
    {TIOCGSID, nullptr},
    {TIOCGSOFTCAR, nullptr},
    {TIOCSSOFTCAR, nullptr},
    // The descriptor's own flags.
    {FIONBIO, nullptr},
    {FIOASYNC, nullptr},
    {FIOCLEX, nullptr},
    {FIONCLEX, nullptr},
    // The modem lines.
    {TIOCMGET, GetLines},
    {TIOCMSET, SetLines},
    {TIOCMBIS, RaiseLines},
    {TIOCMBIC, LowerLines},
};

}  // namespace

bool UsbfsServer::Impl::HandleTty(UMockdevIoctlClient* client) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  for (const TtyIoctl& entry : kTtyIoctls) {
    if (entry.request != request) continue;
    if (entry.answer == nullptr) {
      umockdev_ioctl_client_complete(client, kRunOnThePort, 0);
      return true;
    }
    const int rc = entry.answer(*this, client);
    umockdev_ioctl_client_complete(client, rc < 0 ? -1 : 0, rc < 0 ? -rc : 0);
    return true;
  }
  umockdev_ioctl_client_complete(client, -1, ENOTTY);
  return true;
}

}  // namespace pelorin::usbbus
