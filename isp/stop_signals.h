// Stopping a running command on SIGINT, SIGTERM and SIGHUP (posix/stop_signals.cc;
// on Windows Ctrl+C, Ctrl+Break and the console closing, win32/stop_signals.cc).
//
// Owns the handlers of the three signals and the first of them caught. The
// first signal asks the running command to stop at its next burst boundary
// (usb::AdapterRequestStop): the command runs its release, shows its failure
// text and returns, and the program then ends with StopExitStatus. A second
// signal ends the process at once with 128 + its number. With no command
// running, the first signal ends the process at once too, unless the program
// gave a descriptor to be told (the window, which ends from its event loop).
// While they are installed SIGXFSZ is ignored: a write past the file size
// limit fails (EFBIG) as a full disk does, and the process goes on to report
// it and release the board.
#ifndef PELORIN_ISP_STOP_SIGNALS_H_
#define PELORIN_ISP_STOP_SIGNALS_H_

namespace pelorin::isp {

// The exit status for a process ended by `signal_number`: 128 + it, as the
// shell reports it (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP).
inline constexpr int StopExitStatus(int signal_number) {
  return 128 + signal_number;
}

// Installs the handlers. `notify_fd`, when not -1, gets one byte on the first
// signal, and that signal then never ends the process by itself.
void InstallStopSignals(int notify_fd = -1);
// The default actions back, and nothing caught (for tests).
void RemoveStopSignals();
// The first signal caught, or 0.
int CaughtStopSignal();

}  // namespace pelorin::isp

#endif  // PELORIN_ISP_STOP_SIGNALS_H_
