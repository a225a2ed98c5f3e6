// `flash --fast` of a full 128 KiB image (every page non-blank) on the
// virtual board with real pin timing, at the three clocks a board runs at:
// 16 MHz (a new board), 8 MHz (after "Fuses: IRC Osc 8 MHz"), 1 MHz (a
// factory-fresh chip). Each against its floor: per page, the 16,448 line
// states of its instructions at the rate the clock allows but no faster than
// USB full-speed frames carry them (19 x 64 bytes a 1 ms frame), plus
// tWD_FLASH; the floor and its inputs are printed first.
//   pelorin_bench --benchmark_filter=FastUpload
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench_board.h"
#include "image/hex_loader.h"
#include "isp/fast_upload.h"
#include "isp/fuses.h"
#include "sim/ft232r.h"

namespace {

namespace isp = pelorin::isp;

constexpr int kPages = 512;
constexpr double kUsbBytesPerSecond =
    pelorin::sim::kAsyncBytesPerFrame * 1e6 / pelorin::sim::kUsbFrameUs;  // 1,216,000

// The floor of a full image at byte rate `rate`, printed with its inputs.
double FloorMs(const char* board, std::uint32_t rate) {
  const double states_per_second = std::min(16.0 * rate, kUsbBytesPerSecond);
  const double page_ms = 1000.0 * isp::kFastPageStates / states_per_second + isp::kPageWriteMs;
  std::printf(
      "%s: rate %u, line states %.0f/s (USB ceiling %.0f/s); floor %d pages x (%d states / "
      "%.0f/s + tWD_FLASH %.1f ms) = %.0f ms\n",
      board, rate, 16.0 * rate, kUsbBytesPerSecond, kPages, isp::kFastPageStates, states_per_second,
      isp::kPageWriteMs, kPages * page_ms);
  std::fflush(stdout);
  return kPages * page_ms;
}

void SetFullImage() {
  for (std::size_t i = 0; i < pelorin::image::FlashImage.size(); ++i) {
    pelorin::image::FlashImage[i] = static_cast<std::uint8_t>(i * 13 + 1);
  }
  // Word 0 is "rjmp .-2": the released board runs a loop, not the pattern.
  pelorin::image::FlashImage[0] = 0xFF;
  pelorin::image::FlashImage[1] = 0xCF;
  pelorin::image::ImageTop = pelorin::image::kFlashImageSize - 1;
  isp::PageWords = isp::kPageWords;
}

// A board with `options` in a temporary folder behind the adapter layer,
// removed at the end.
using pelorin::bench::BenchBoard;

template <typename Program>
void RunFullImage(benchmark::State& state, const char* board, const char* options, bool irc8,
                  Program program) {
  BenchBoard bench_board(state, options);
  if (irc8 && !isp::ButtonKalClick()) state.SkipWithError("the fuse preset failed");
  SetFullImage();
  double elapsed_ms = 0;
  std::uint32_t rate = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!program(&rate)) state.SkipWithError("the upload failed");
    elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed_ms / 1000);
  }
  const double floor_ms = FloorMs(board, rate);
  state.counters["rate"] = rate;
  state.counters["floor_ms"] = floor_ms;
  state.counters["ratio_to_floor"] = elapsed_ms / floor_ms;
}

bool Fast(std::uint32_t* rate) {
  isp::FastUploadOutcome outcome;
  const bool ok = isp::ProgramFlashImageFast(&outcome);
  *rate = outcome.rate;
  return ok;
}

void BM_FastUpload16MHz(benchmark::State& state) {
  RunFullImage(state, "16 MHz", "", false, Fast);
}
void BM_FastUpload8MHz(benchmark::State& state) {
  RunFullImage(state, "8 MHz", "", true, Fast);
}
void BM_FastUpload1MHz(benchmark::State& state) {
  RunFullImage(state, "1 MHz", ",factory", false, Fast);
}
// Today's sequence (the window's and the plain flash's) on the 16 MHz board,
// against the same floor.
void BM_FastUploadTodaysSequence16MHz(benchmark::State& state) {
  RunFullImage(state, "16 MHz, today's sequence", "", false, [](std::uint32_t* rate) {
    *rate = isp::FastRateForClock(16e6);  // the floor's, not the sequence's own
    return isp::ProgramFlashImage();
  });
}

BENCHMARK(BM_FastUpload16MHz)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FastUpload8MHz)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FastUpload1MHz)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FastUploadTodaysSequence16MHz)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
