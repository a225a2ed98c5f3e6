// A fresh virtual board in a temporary state directory, put behind the
// adapter layer, with its pin clock driven by the millisecond clock: every
// reading of the clock moves both on by 10 microseconds, so the busy-waits of
// a command take no real time and show in the board's pin times exactly.
#ifndef PELORIN_TESTS_SUPPORT_VIRTUAL_BOARD_FIXTURE_H_
#define PELORIN_TESTS_SUPPORT_VIRTUAL_BOARD_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/virtual_board.h"
#include "tests/support/scripted_adapter.h"
#include "tests/support/seam_recorders.h"
#include "usb/backend.h"

namespace pelorin::testing {

class VirtualBoardTest : public ::testing::Test {
 protected:
  // `options`: the board's options after the directory, e.g. ",no-target".
  // A board made before in the same test goes first, with its directory.
  void MakeBoard(const std::string& options = "");
  // The same with the board's backend put behind the layer through `wrap`
  // (a test's backend that passes the calls on and looks at them).
  using BackendWrap =
      std::function<std::unique_ptr<usb::AdapterBackend>(std::unique_ptr<usb::AdapterBackend>)>;
  void MakeBoard(const std::string& options, const BackendWrap& wrap);
  void TearDown() override;
  void DropBoard();

  // Milliseconds the clock has moved on since the board was made.
  double ClockElapsedMs() const;
  // Pin time in ms of the first timeline event with exactly this text, at or
  // after `from_ms`; -1 when there is none.
  double EventTime(const std::string& text, double from_ms = 0) const;
  bool HasEventStartingWith(const std::string& prefix) const;
  std::string ReadStateFile(const std::string& name) const;
  // The lines of the board's events.log.
  std::vector<std::string> EventLog() const;

  std::filesystem::path dir_;
  sim::VirtualBoard* board_ = nullptr;
  ErrorBoxRecorder boxes_;
  std::int64_t clock_ns_ = 0;
};

}  // namespace pelorin::testing

#endif  // PELORIN_TESTS_SUPPORT_VIRTUAL_BOARD_FIXTURE_H_
