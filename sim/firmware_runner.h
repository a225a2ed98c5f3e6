// The virtual board's program running: the microcontroller core on a thread
// of its own, paced to real time, its UART0 wired to the board's serial port.
//
// Owns the thread, the core (avr_core.h), the board's pseudo-terminal
// (board_pty.h) and the two directions of the serial line between them
// (uart_wire.h). The virtual board (virtual_board.h) starts and holds the
// program as its reset line and programming mode say; the thread does the
// rest. Destroying the runner stops and joins the thread; nothing is left
// running. It never reads or writes the board's files: Start is given the
// flash to run and the EEPROM the program finds, and Hold, which waits until
// the thread has stopped the program, gives back the EEPROM as the program
// left it, for the board to keep.
//
// Pacing: board time follows the steady clock from each start. The thread
// runs the core a slice of kRunAheadMs at a time and sleeps while board time
// is ahead, so the program's UART is never more than about one byte ahead of
// the wall clock at 9600 baud. A board that falls behind (a loaded machine)
// runs flat out, and forgets any delay beyond kMostLagMs rather than racing
// to catch up.
//
// Serial line: the terminal's bytes go onto the wire to the program at the
// rate the terminal set on the port, and are read there at the program's
// UART0 rate; the program's bytes go the other way likewise. Rates that
// differ by more than a few percent garble the bytes, as on a real line.
// Like the adapter, the board takes from the port only what the line carries
// plus the adapter's buffer (kTxFifoBytes) waiting for it: a faster writer is
// held back by the port, and nothing piles up here. While the program is
// held, the terminal's bytes are lost.
#ifndef PELORIN_SIM_FIRMWARE_RUNNER_H_
#define PELORIN_SIM_FIRMWARE_RUNNER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/avr_core.h"
#include "sim/board_pty.h"
#include "sim/uart_wire.h"

namespace pelorin::sim {

inline constexpr double kRunAheadMs = 1.0;
inline constexpr double kMostLagMs = 100.0;
// How often a held board empties its serial port of the terminal's bytes,
// which are lost.
inline constexpr double kHeldPollMs = 10.0;

enum class CpuState {
  kHeld,     // in reset, in programming mode, unpowered or without a clock
  kRunning,  // running its flash
  kStopped,  // the program ran off its code or stopped for good
};

class FirmwareRunner {
 public:
  // Makes the core and the serial port and starts the thread, with the
  // program held. Null with `*error` when either cannot be made.
  static std::unique_ptr<FirmwareRunner> Make(std::string* error);
  ~FirmwareRunner();
  FirmwareRunner(const FirmwareRunner&) = delete;
  FirmwareRunner& operator=(const FirmwareRunner&) = delete;

  // The serial port's device path, for the board's COM port.
  const std::string& port_path() const { return pty_->path(); }

  // Runs `flash` from address 0 at `cpu_hz` from now on, as after a reset,
  // with `eeprom` in its EEPROM; a clock of 0 (a fuse that selects no clock
  // the board has) holds it.
  void Start(std::vector<std::uint8_t> flash, std::vector<std::uint8_t> eeprom, double cpu_hz);
  // Holds the program and waits until the thread has (within a slice); the
  // EEPROM as the program left it, or nothing when no program ran since the
  // last Start. Called from the board's thread, never from the runner's.
  std::optional<std::vector<std::uint8_t>> Hold();

  // What the thread is doing; it follows Start and Hold within a slice, and
  // of several that come within one only the last counts.
  CpuState state() const { return state_.load(); }
  // How many times Start was called with a clock.
  int starts() const { return starts_.load(); }
  // Board time since the last start, in seconds: how far the program has
  // run, everything it sent up to then already handed to the serial port.
  // Behind the wall clock on a loaded machine; what a rate of the running
  // board is measured against.
  double board_seconds() const { return board_seconds_.load(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Command {
    bool start = false;
    std::vector<std::uint8_t> flash;
    std::vector<std::uint8_t> eeprom;
    double cpu_hz = 0;
  };

  FirmwareRunner(std::unique_ptr<AvrCore> core, std::unique_ptr<BoardPty> pty);
  void Loop();
  void Apply(Command command);
  // One round of serial traffic and, when running, one slice of the
  // program; when the next round is due.
  Clock::time_point Step();
  double BoardLagS(Clock::time_point now) const;

  std::unique_ptr<AvrCore> core_;
  std::unique_ptr<BoardPty> pty_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Command> command_;
  bool stopping_ = false;
  // Commands given and commands the thread has applied, counted, and the
  // EEPROM the program left when the last one stopped it.
  std::uint64_t commands_given_ = 0;
  std::uint64_t commands_applied_ = 0;
  std::condition_variable applied_;
  std::optional<std::vector<std::uint8_t>> left_eeprom_;

  // The thread's own.
  bool running_ = false;
  bool core_started_ = false;  // the core holds a program's EEPROM
  Clock::time_point origin_;   // board time 0
  UartWire to_board_;
  UartWire from_board_;

  std::atomic<CpuState> state_{CpuState::kHeld};
  std::atomic<int> starts_{0};
  std::atomic<double> board_seconds_{0};
  std::thread thread_;  // last: starts once everything else is in place
};

}  // namespace pelorin::sim

#endif  // PELORIN_SIM_FIRMWARE_RUNNER_H_
