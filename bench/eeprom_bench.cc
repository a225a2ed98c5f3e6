// `eeprom write` and `eeprom read` of the full 4 KiB on the virtual board
// with real pin timing, at 16 MHz (a new board) and 1 MHz (a factory-fresh
// chip), each against its floor; the floor and its inputs are printed first.
// Write floor, per page: the 577 line states of its 8 Load EEPROM Memory
// Page and its Write EEPROM Memory Page at the rate the clock allows (no
// faster than USB full-speed frames carry them, 1,216 bytes a 1 ms frame),
// plus tWD_EEPROM. Read floor: the 4,096 Read EEPROM Memory instructions'
// 96 line states each at the read rate, no faster than synchronous captures
// share a frame (576 bytes). Both without the entry and the chip's bytes,
// which every command has.
//   pelorin_bench --benchmark_filter=Eeprom
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bench/bench_board.h"
#include "isp/eeprom.h"
#include "isp/fast_upload.h"
#include "sim/ft232r.h"

namespace {

namespace isp = pelorin::isp;
namespace sim = pelorin::sim;

constexpr double kAsyncBytesPerSecond = sim::kAsyncBytesPerFrame * 1e6 / sim::kUsbFrameUs;
constexpr double kSyncBytesPerSecond = sim::kSyncBytesPerFrame * 1e6 / sim::kUsbFrameUs;
constexpr int kPageStates = 9 * 4 * isp::kFastByteStates + isp::kStreamEndStates;

double WriteFloorMs(const char* board, std::uint32_t rate) {
  const double per_second = std::min(16.0 * rate, kAsyncBytesPerSecond);
  const double page_ms = 1000.0 * kPageStates / per_second + isp::kEepromWriteMs;
  std::printf(
      "%s write: rate %u, line states %.0f/s (USB ceiling %.0f/s); floor %d pages x (%d states "
      "/ %.0f/s + tWD_EEPROM %.1f ms) = %.0f ms\n",
      board, rate, 16.0 * rate, kAsyncBytesPerSecond, isp::kEepromPages, kPageStates, per_second,
      isp::kEepromWriteMs, isp::kEepromPages * page_ms);
  std::fflush(stdout);
  return isp::kEepromPages * page_ms;
}

double ReadFloorMs(const char* board, std::uint32_t rate) {
  const double per_second = std::min(16.0 * rate, kSyncBytesPerSecond);
  const double states = 4096.0 * isp::kInstructionStates;
  std::printf(
      "%s read: rate %u, line states %.0f/s (USB ceiling %.0f/s); floor %.0f states = %.0f ms\n",
      board, rate, 16.0 * rate, kSyncBytesPerSecond, states, 1000.0 * states / per_second);
  std::fflush(stdout);
  return 1000.0 * states / per_second;
}

pelorin::image::EepromImage FullImage() {
  pelorin::image::EepromImage image;
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return image;
}

template <typename Run>
void Measure(benchmark::State& state, const char* options, Run run) {
  pelorin::bench::BenchBoard bench_board(state, options);
  double elapsed_ms = 0;
  double floor_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    floor_ms = run();
    elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed_ms / 1000);
  }
  state.counters["floor_ms"] = floor_ms;
  state.counters["ratio_to_floor"] = elapsed_ms / floor_ms;
}

void Write(benchmark::State& state, const char* board, const char* options) {
  Measure(state, options, [&] {
    const isp::EepromOutcome outcome = isp::WriteEeprom(FullImage(), isp::AllEepromBytes(), false);
    if (outcome.status != isp::ReadStatus::kOk || outcome.pages_written != isp::kEepromPages) {
      state.SkipWithError("the write failed");
    }
    return WriteFloorMs(board, outcome.write_rate);
  });
}

void Read(benchmark::State& state, const char* board, const char* options) {
  Measure(state, options, [&] {
    pelorin::image::EepromImage image;
    const isp::EepromOutcome outcome = isp::ReadEeprom(&image);
    if (outcome.status != isp::ReadStatus::kOk) state.SkipWithError("the read failed");
    return ReadFloorMs(board, outcome.read_rate);
  });
}

void BM_EepromWrite16MHz(benchmark::State& state) {
  Write(state, "16 MHz", "");
}
void BM_EepromWrite1MHz(benchmark::State& state) {
  Write(state, "1 MHz", ",factory");
}
void BM_EepromRead16MHz(benchmark::State& state) {
  Read(state, "16 MHz", "");
}
void BM_EepromRead1MHz(benchmark::State& state) {
  Read(state, "1 MHz", ",factory");
}

BENCHMARK(BM_EepromWrite16MHz)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_EepromWrite1MHz)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_EepromRead16MHz)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_EepromRead1MHz)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
