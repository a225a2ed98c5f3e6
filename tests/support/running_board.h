// Helpers for tests of the program running on the virtual board: building
// the example programs with avr-gcc, flashing a HEX file through the upload
// command, and reading the board's answers on the open COM port.
#ifndef PELORIN_TESTS_SUPPORT_RUNNING_BOARD_H_
#define PELORIN_TESTS_SUPPORT_RUNNING_BOARD_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "isp/upload.h"
#include "sim/virtual_board.h"
#include "tests/support/temp_dir.h"

namespace pelorin::testing {

// What examples/echo.c sends when it starts, until the first byte arrives.
inline constexpr std::string_view kEchoGreeting = "Pelorin echo: each byte comes back plus one\r\n";

// Builds examples/`name`.c with avr-gcc for the board, its code made for a
// CPU clock of `f_cpu`, into `dir`; the HEX file's path. Fails the test and
// gives "" when the build fails.
std::string BuildExample(const TempDir& dir, std::string_view name,
                         unsigned long f_cpu = 16000000UL);
// The board's 131,072-byte flash holding the HEX file (avr-objcopy), erased
// elsewhere.
std::vector<std::uint8_t> FlashImageOf(const TempDir& dir, const std::string& hex);

// The command "HEX  >  Flash" with the file choice answering `hex`.
isp::UploadOutcome UploadHex(const std::string& hex);

// What the open serial port receives until the text holds `wanted` or
// `timeout_ms` has passed.
std::string ReadSerialUntil(std::string_view wanted, double timeout_ms);
// What it receives in `ms`.
std::string ReadSerialFor(double ms);
// What it receives while `board`'s running program moves on by `board_ms` of
// its own time (behind the wall clock on a loaded machine), or at most
// `board_ms` plus a minute of wall time.
std::string ReadSerialForBoardTime(const sim::VirtualBoard& board, double board_ms);
// Sends every byte of `text`.
void WriteSerial(std::string_view text);

// Waits up to `timeout_ms` for the board's program to be in `state`.
bool WaitForCpu(const sim::VirtualBoard& board, sim::CpuState state, double timeout_ms);

}  // namespace pelorin::testing

#endif  // PELORIN_TESTS_SUPPORT_RUNNING_BOARD_H_
