// A full 128 KiB upload (every page non-blank) to the virtual board with real
// pin timing, against the floor the sequence itself sets: its fixed waits and
// sleeps plus the time the adapter needs to put the bytes out.
//   pelorin_bench --benchmark_filter=Upload
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/bench_board.h"
#include "image/hex_loader.h"
#include "isp/programming_mode.h"
#include "isp/upload.h"

namespace {

namespace isp = pelorin::isp;

constexpr double kSyncBytesPerSecond = 16 * 9600.0;    // transfers and drives at 9600
constexpr double kAsyncBytesPerSecond = 16 * 38400.0;  // page streams at 38400
constexpr int kPages = 512;
constexpr int kPageStreamBytes = 24672;
constexpr int kTransfers = 3 + 1 + 4;  // enable bytes 1-3, byte 4, chip erase
constexpr int kDrives = 4 + 2;         // the entry's four, the release's two

double FloorMs() {
  const double waits = 4 * isp::kResetStepWaitMs + isp::kAfterEnableWaitMs +
                       isp::kAfterEraseWaitMs + isp::kAfterEraseSleepMs +
                       kPages * (isp::kAfterPageWaitMs + isp::kAfterPageSleepMs) +
                       isp::kBeforeResetReleaseWaitMs + isp::kAfterResetReleaseSleepMs +
                       isp::kBeforeAdapterResetWaitMs;
  const double bytes_ms = 1000.0 * (kPages * kPageStreamBytes / kAsyncBytesPerSecond +
                                    (kTransfers * 25 + kDrives) / kSyncBytesPerSecond);
  return waits + bytes_ms;
}

void BM_UploadFullImage(benchmark::State& state) {
  const pelorin::bench::BenchBoard board(state);
  for (std::size_t i = 0; i < pelorin::image::FlashImage.size(); ++i) {
    pelorin::image::FlashImage[i] = static_cast<std::uint8_t>(i * 13 + 1);
  }
  pelorin::image::ImageTop = pelorin::image::kFlashImageSize - 1;
  isp::PageWords = isp::kPageWords;
  double elapsed_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!isp::ProgramFlashImage()) state.SkipWithError("the upload failed");
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
    elapsed_ms = 1000 * elapsed.count();
  }
  state.counters["floor_ms"] = FloorMs();
  state.counters["ratio_to_floor"] = elapsed_ms / FloorMs();
}
BENCHMARK(BM_UploadFullImage)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
