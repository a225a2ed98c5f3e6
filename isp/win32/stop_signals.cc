// The stop on Windows: the console's control events (SetConsoleCtrlHandler)
// in place of the three signals, with the same rule and statuses: Ctrl+C as
// SIGINT (130), Ctrl+Break as SIGTERM (143), the console closing as SIGHUP
// (129). The handler runs on a thread the system starts for each event.
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "isp/running_command.h"
#include "isp/stop_signals.h"
#include "usb/d2xx_unit.h"

namespace pelorin::isp {
namespace {

// The numbers the statuses are counted from, as on POSIX.
constexpr int kInterrupt = 2;   // SIGINT
constexpr int kTerminate = 15;  // SIGTERM
constexpr int kHangUp = 1;      // SIGHUP

std::atomic<int> caught{0};
std::atomic<int> notify{-1};

int SignalFor(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return kInterrupt;
    case CTRL_BREAK_EVENT:
      return kTerminate;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return kHangUp;
    default:
      return 0;
  }
}

BOOL WINAPI OnControlEvent(DWORD event) {
  const int signal_number = SignalFor(event);
  if (signal_number == 0) return FALSE;
  int none = 0;
  if (!caught.compare_exchange_strong(none, signal_number))
    std::_Exit(StopExitStatus(signal_number));
  usb::AdapterRequestStop();
  if (const int fd = notify.load(); fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const int n = ::_write(fd, &byte, 1);
  } else if (!CommandRunning()) {
    std::_Exit(StopExitStatus(signal_number));
  }
  // The system ends the process once the handler of a closing console
  // returns: this thread waits while the program releases the board and
  // exits by itself.
  if (signal_number == kHangUp) ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void InstallStopSignals(int notify_fd) {
  notify = notify_fd;
  ::SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

void RemoveStopSignals() {
  ::SetConsoleCtrlHandler(OnControlEvent, FALSE);
  caught = 0;
  notify = -1;
  usb::AdapterClearStop();
}

int CaughtStopSignal() {
  return caught;
}

}  // namespace pelorin::isp
