#include "tests/support/virtual_board_fixture.h"

#include <cstdlib>
#include <sstream>

#include "serial/clock.h"
#include "sim/virtual_backend.h"
#include "tests/support/temp_dir.h"
#include "usb/backend.h"

namespace pelorin::testing {
namespace {

constexpr std::int64_t kTickNs = 10'000;

}  // namespace

void VirtualBoardTest::MakeBoard(const std::string& options) {
  MakeBoard(options, {});
}

void VirtualBoardTest::MakeBoard(const std::string& options, const BackendWrap& wrap) {
  DropBoard();
  std::string pattern = (std::filesystem::temp_directory_path() / "pelorin-board-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  std::string error;
  auto backend = sim::MakeVirtualAdapterBackend(dir_.string() + ",fast" + options, &error);
  ASSERT_NE(backend, nullptr) << error;
  usb::InstallAdapterBackend(wrap ? wrap(std::move(backend)) : std::move(backend));
  board_ = sim::ActiveVirtualBoard();
  ASSERT_NE(board_, nullptr);
  board_->StopSteadyClock();
  serial::SetClockCounter(
      [this] {
        clock_ns_ += kTickNs;
        board_->AdvancePinClock(kTickNs / 1e6);
        return clock_ns_;
      },
      1'000'000'000);
  serial::ClockReset();
}

void VirtualBoardTest::TearDown() {
  DropBoard();
}

void VirtualBoardTest::DropBoard() {
  // The board goes before its directory, and takes no more clock readings.
  serial::SetClockCounter(nullptr, 0);
  usb::InstallAdapterBackend(usb::MakeAbsentAdapterBackend());
  board_ = nullptr;
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
  dir_.clear();
}

double VirtualBoardTest::ClockElapsedMs() const {
  return serial::ClockNowMs();
}

double VirtualBoardTest::EventTime(const std::string& text, double from_ms) const {
  for (const sim::TimelineEvent& event : board_->timeline()) {
    if (event.ms >= from_ms && event.text == text) return event.ms;
  }
  return -1;
}

bool VirtualBoardTest::HasEventStartingWith(const std::string& prefix) const {
  for (const sim::TimelineEvent& event : board_->timeline()) {
    if (event.text.starts_with(prefix)) return true;
  }
  return false;
}

std::string VirtualBoardTest::ReadStateFile(const std::string& name) const {
  return ReadText(dir_ / name);
}

std::vector<std::string> VirtualBoardTest::EventLog() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadStateFile("events.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace pelorin::testing
