// The virtual board's serial port: a pseudo-terminal of its own, whose
// device stands where a real board's adapter puts its COM port.
//
// Owns the master side of the pseudo-terminal. The terminal (any program)
// opens the device at path(); the running board (firmware_runner.h) reads
// what the terminal sent, hands over what the board's UART sent and reads
// the rate the terminal set on the device. Never blocks: every call returns
// at once. Bytes meet the fate they meet on a real adapter's port: what
// arrives while no program holds the port, or while the terminal lets its
// input pile up beyond the driver's buffer, is lost. What the terminal writes
// stays in the pseudo-terminal until it is taken, so a writer faster than
// the board takes is held back there (its writes block or return EAGAIN).
#ifndef PELORIN_SIM_BOARD_PTY_H_
#define PELORIN_SIM_BOARD_PTY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::sim {

class BoardPty {
 public:
  // Null with `*error` when the system gives no pseudo-terminal.
  static std::unique_ptr<BoardPty> Open(std::string* error);
  ~BoardPty();
  BoardPty(const BoardPty&) = delete;
  BoardPty& operator=(const BoardPty&) = delete;

  // The device the terminal opens, such as /dev/pts/3.
  const std::string& path() const { return path_; }
  // Whether a program holds the device open.
  bool TerminalOpen() const;
  // The bytes the terminal has written since the last call.
  std::vector<std::uint8_t> TakeInput();
  // The first `most` of them; the rest stay for a later call.
  std::vector<std::uint8_t> TakeInput(std::size_t most);
  // Throws away what the terminal has written, up to kDropLimit bytes a call,
  // so that a writer that never stops cannot keep the call going.
  void DropInput();
  static constexpr std::size_t kDropLimit = 65536;
  // Hands `bytes` to the terminal; lost while no program holds the port.
  void Deliver(const std::vector<std::uint8_t>& bytes);
  // The rate the terminal set on the device, a standard one or any other;
  // nothing for a hang-up rate (0).
  std::optional<std::uint32_t> BaudRate() const;

 private:
  BoardPty(int master, std::string path) : master_(master), path_(std::move(path)) {}

  int master_;
  std::string path_;
};

}  // namespace pelorin::sim

#endif  // PELORIN_SIM_BOARD_PTY_H_
