// Building the stream of one flash page: 1,028 instruction bytes queued.
#include <benchmark/benchmark.h>

#include "isp/line_image.h"

namespace {

void BM_QueueFlashPage(benchmark::State& state) {
  for (auto _ : state) {
    pelorin::isp::TxLength = 0;
    for (int i = 0; i < 1028; ++i) pelorin::isp::QueueIspByte(static_cast<std::uint8_t>(i));
    benchmark::DoNotOptimize(pelorin::isp::TxLength);
  }
  state.SetItemsProcessed(state.iterations() * 1028);
}
BENCHMARK(BM_QueueFlashPage);

}  // namespace
