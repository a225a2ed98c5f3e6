// The user's side of `pelorin-cli monitor`: standard input as bytes and
// standard output for what the board sends.
//
// Owns the modes of the terminal (the console on Windows) that standard
// input and output are, while a Console lives: keys come one by one, with no
// echo, no line editing and no signal keys (Ctrl+C arrives as byte 3), Enter
// as 13; the modes are put back as they were when it goes. From a pipe or a
// file the bytes come as they are. One file per platform holds only its
// calls: posix/console.cc (termios, poll), win32/console.cc (the console's
// modes and code page, the pipe's handle).
#ifndef PELORIN_CLI_CONSOLE_H_
#define PELORIN_CLI_CONSOLE_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace pelorin::cli {

inline constexpr std::uint8_t kCtrlC = 3;
inline constexpr std::uint8_t kCtrlRightBracket = 0x1D;  // Ctrl+]

class Console {
 public:
  Console();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Whether standard input is a terminal (a console), in key-by-key mode.
  bool keys() const { return keys_; }
  // Waits at most `wait_ms` for input and appends what came to `out`; false
  // once standard input has ended (it then returns at once).
  bool Read(std::vector<std::uint8_t>& out, int wait_ms);
  // Writes `text` (UTF-8) to standard output at once.
  static void Write(std::string_view text);

 private:
  struct Saved;  // the modes to put back
  std::unique_ptr<Saved> saved_;
  bool keys_ = false;
  bool ended_ = false;
};

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_CONSOLE_H_
