#include "isp/stop_signals.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

#include "image/output_file.h"
#include "isp/running_command.h"
#include "serial/serial_port.h"
#include "usb/d2xx_unit.h"

namespace pelorin::isp {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Atomics, not volatile flags: a signal may be handled on any thread of
// the process (libusb's event thread among them), and a second one on
// another thread while the first handler runs. Lock-free atomics are safe
// in a handler.
std::atomic<int> caught{0};
std::atomic<int> notify{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Async-signal-safe only: lock-free atomics, write, the port's ioctl, the
// unlink of a file being written and _exit.
void OnStopSignal(int signal_number) {
  int none = 0;
  if (!caught.compare_exchange_strong(none, signal_number)) {
    serial::SerialClearExclusiveForExit();
    image::RemoveTemporaryForExit();
    _exit(StopExitStatus(signal_number));
  }
  usb::AdapterRequestStop();
  if (const int fd = notify.load(); fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
    return;
  }
  if (!CommandRunning()) {
    serial::SerialClearExclusiveForExit();
    image::RemoveTemporaryForExit();
    _exit(StopExitStatus(signal_number));
  }
}

void SetHandlers(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kStopSignals) sigaddset(&action.sa_mask, signal_number);
  action.sa_flags = SA_RESTART;
  for (int signal_number : kStopSignals) sigaction(signal_number, &action, nullptr);
}

}  // namespace

void InstallStopSignals(int notify_fd) {
  notify = notify_fd;
  SetHandlers(OnStopSignal);
  // A write past the file size limit (ulimit -f) then fails with EFBIG and
  // takes its failure path, release included, instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
}

void RemoveStopSignals() {
  SetHandlers(SIG_DFL);
  std::signal(SIGXFSZ, SIG_DFL);
  caught = 0;
  notify = -1;
  usb::AdapterClearStop();
}

int CaughtStopSignal() {
  return caught;
}

}  // namespace pelorin::isp
