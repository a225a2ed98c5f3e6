// `info`, a verify of the full 128 KiB image and `read` of the whole flash
// (on a board at 16 MHz and on a factory-fresh one at 1 MHz) on the virtual
// board with real pin timing, each against the bytes' own time at the rates used (the
// entry's, the chip's reads and the pace measurement at 9600, the flash
// reads two line states a bit at the rate the fuses allow, within what USB
// full-speed frames carry in synchronous bit-bang: the floor, 14.6 s at
// 166,666 baud for 128 KiB) and against that plus the fixed waits of the
// entry.
//   pelorin_bench --benchmark_filter=Readback
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "bench/bench_board.h"
#include "image/hex_loader.h"
#include "isp/adapter_pace.h"
#include "isp/fast_upload.h"
#include "isp/line_image.h"
#include "isp/programming_mode.h"
#include "isp/readback.h"
#include "isp/upload.h"
#include "sim/ft232r.h"

namespace {

namespace isp = pelorin::isp;

constexpr double kLineStatesPerSecond = 16 * 9600.0;
constexpr int kTransfers = 3 + 1;  // Programming Enable bytes 1-3, byte 4
constexpr int kDrives = 3 + 1;     // the entry's clock and reset, the release's reset
constexpr int kChipReads = 7;      // signature, three fuses, lock byte
constexpr double kEntryWaitsMs =
    isp::kDataSheetEntryWaits.clock_low_ms + isp::kDataSheetEntryWaits.reset_low_ms +
    isp::kDataSheetEntryWaits.pulse_ms + isp::kDataSheetEntryWaits.before_enable_ms +
    isp::kDataSheetEntryWaits.after_enable_ms;
constexpr int kInstructionStates = 4 * isp::kTwoStateByteStates;

// The bytes of the entry, the chip's reads and the release, at 9600, and
// with `paced` the pace measurement's.
double SessionBytesMs(bool paced) {
  const double states =
      kTransfers * isp::kTransferStates + kDrives + (2 + kChipReads * kInstructionStates) +
      (paced ? isp::kPaceTimings * (isp::kPaceShortStates + isp::kPaceLongStates) : 0);
  return 1000.0 * states / kLineStatesPerSecond;
}

// One synchronous burst of `states` line images at `rate`: at the rate's
// pace, but no faster than USB full-speed frames carry them both ways.
double SyncBurstMs(int states, std::uint32_t rate) {
  const double state_ms = 1000.0 / (16.0 * rate);
  const int per_frame = pelorin::sim::kSyncBytesPerFrame;
  const double framed_ms = (states - 1) / per_frame * pelorin::sim::kUsbFrameUs / 1000.0 +
                           ((states - 1) % per_frame + 1) * state_ms;
  return std::max(states * state_ms, framed_ms);
}

// The flash reads of `bytes` bytes in bursts of whole instructions.
double FlashBytesMs(int bytes, std::uint32_t rate) {
  double ms = 0;
  for (int done = 0; done < bytes;) {
    const int count = std::min<int>(isp::kMaxBurstInstructions, bytes - done);
    ms += SyncBurstMs(2 + count * kInstructionStates, rate);
    done += count;
  }
  return ms;
}

// A fresh board in a temporary folder behind the adapter layer; removed at
// the end.
using pelorin::bench::BenchBoard;

template <typename Run>
double TimeMs(Run run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

void BM_ReadbackInfo(benchmark::State& state) {
  BenchBoard board(state);
  double elapsed_ms = 0;
  for (auto _ : state) {
    isp::ChipBytes chip;
    elapsed_ms = TimeMs([&] {
      if (isp::ReadBoard(&chip) != isp::ReadStatus::kOk) state.SkipWithError("info failed");
    });
    state.SetIterationTime(elapsed_ms / 1000);
  }
  state.counters["bytes_ms"] = SessionBytesMs(false);
  state.counters["bytes_and_waits_ms"] = SessionBytesMs(false) + kEntryWaitsMs;
  state.counters["ratio_to_bytes_and_waits"] = elapsed_ms / (SessionBytesMs(false) + kEntryWaitsMs);
}
BENCHMARK(BM_ReadbackInfo)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_ReadbackVerifyFullImage(benchmark::State& state) {
  BenchBoard board(state);
  for (std::size_t i = 0; i < pelorin::image::FlashImage.size(); ++i) {
    pelorin::image::FlashImage[i] = static_cast<std::uint8_t>(i * 13 + 1);
  }
  // Word 0 is "rjmp .-2": the board runs a loop, not the pattern as code
  // (whose wild stack pointer would make the simulator write outside its RAM).
  pelorin::image::FlashImage[0] = 0xFF;
  pelorin::image::FlashImage[1] = 0xCF;
  pelorin::image::ImageTop = pelorin::image::kFlashImageSize - 1;
  isp::PageWords = isp::kPageWords;
  isp::FastUploadOutcome uploaded;
  if (!isp::ProgramFlashImageFast(&uploaded)) state.SkipWithError("the upload failed");
  double elapsed_ms = 0;
  std::uint32_t rate = 0;
  for (auto _ : state) {
    elapsed_ms = TimeMs([&] {
      const isp::VerifyOutcome outcome = isp::VerifyBoard({});
      if (outcome.status != isp::ReadStatus::kOk || !outcome.differences.empty()) {
        std::fprintf(stderr, "%s",
                     isp::VerifyReport(outcome.differences, outcome.pages, isp::kFlashAddressDigits)
                         .c_str());
        state.SkipWithError("verify failed");
      }
      rate = outcome.rate;
    });
    state.SetIterationTime(elapsed_ms / 1000);
  }
  const double flash_ms = FlashBytesMs(pelorin::image::kFlashImageSize, rate);
  const double bytes_ms = flash_ms + SessionBytesMs(true);
  state.counters["rate"] = rate;
  state.counters["bytes_ms"] = bytes_ms;
  state.counters["flash_floor_ms"] = flash_ms;
  state.counters["ratio_to_flash_floor"] = elapsed_ms / flash_ms;
  state.counters["ratio_to_bytes"] = elapsed_ms / bytes_ms;
  state.counters["ratio_to_bytes_and_waits"] = elapsed_ms / (bytes_ms + kEntryWaitsMs);
}
BENCHMARK(BM_ReadbackVerifyFullImage)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// `read`: every page of the flash, whatever it holds, in one session.
void BM_ReadbackReadFullFlash(benchmark::State& state) {
  const bool factory = state.range(0) == 1;
  BenchBoard board(state, factory ? ",factory" : "");
  double elapsed_ms = 0;
  std::uint32_t rate = 0;
  for (auto _ : state) {
    elapsed_ms = TimeMs([&] {
      const isp::VerifyOutcome outcome = isp::ReadFlashBoard({});
      if (outcome.status != isp::ReadStatus::kOk ||
          outcome.read.size() != pelorin::image::kFlashImageSize) {
        state.SkipWithError("read failed");
      }
      rate = outcome.rate;
    });
    state.SetIterationTime(elapsed_ms / 1000);
  }
  const double flash_ms = FlashBytesMs(pelorin::image::kFlashImageSize, rate);
  const double bytes_ms = flash_ms + SessionBytesMs(true);
  state.SetLabel(factory ? "factory chip, 1 MHz" : "16 MHz crystal");
  state.counters["rate"] = rate;
  state.counters["bytes_ms"] = bytes_ms;
  state.counters["flash_floor_ms"] = flash_ms;
  state.counters["ratio_to_flash_floor"] = elapsed_ms / flash_ms;
  state.counters["ratio_to_bytes"] = elapsed_ms / bytes_ms;
  state.counters["ratio_to_bytes_and_waits"] = elapsed_ms / (bytes_ms + kEntryWaitsMs);
}
BENCHMARK(BM_ReadbackReadFullFlash)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
