// A virtual board in a fresh state directory, behind the adapter layer, and
// the programmer's moves the tests make on it through the line image.
#ifndef PELORIN_TESTS_SIM_BOARD_FIXTURE_H_
#define PELORIN_TESTS_SIM_BOARD_FIXTURE_H_

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "isp/line_image.h"
#include "sim/virtual_board.h"
#include "tests/support/scripted_adapter.h"
#include "tests/support/seam_recorders.h"
#include "tests/support/temp_dir.h"

namespace pelorin::testing {

std::vector<std::string> Lines(const std::string& text);

class IspBoardTest : public ::testing::Test {
 public:
  void TearDown() override;

  // Installs a board on a fresh directory with `options` after DIR. Its pin
  // clock moves only with the bytes written and with Wait, unless
  // `steady_clock` keeps it on the steady clock too.
  sim::VirtualBoard& MakeBoard(const std::string& options = "fast", bool steady_clock = false);
  sim::VirtualBoard& board() { return *sim::ActiveVirtualBoard(); }
  std::filesystem::path File(const char* name) const { return dir_->path() / name; }

  // Lets `ms` of pin time pass.
  void Wait(double ms) { board().AdvancePinClock(ms); }
  // Clock low, a 50 ms reset pulse, `wait_ms`, then bytes 1 to 3 of
  // Programming Enable; the reply to byte 3.
  int Enter(double wait_ms = 20);
  // Enter, check the echo, byte 4 of Programming Enable, 10 ms.
  void EnterProgrammingMode();
  // Clocks one instruction byte by byte; the replies to the four bytes.
  std::array<int, 4> Instruction(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                                 std::uint8_t b4);
  // The page stream of `page` (256 bytes) in one asynchronous write at
  // `rate`, each instruction byte queued by `queue`.
  void SendPage(int page, const std::vector<std::uint8_t>& bytes, std::uint32_t rate = 38400,
                void (*queue)(std::uint8_t) = isp::QueueIspByte);
  // Reset high and the adapter back in reset mode.
  void Release();

  std::unique_ptr<TempDir> dir_;
  ErrorBoxRecorder boxes_;
};

}  // namespace pelorin::testing

#endif  // PELORIN_TESTS_SIM_BOARD_FIXTURE_H_
