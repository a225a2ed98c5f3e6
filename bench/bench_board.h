// A virtual board in a temporary folder of its own behind the adapter layer,
// for the benchmarks that time a whole command on it. An error box ends the
// benchmark with its text; the board and its folder go with the object.
#ifndef PELORIN_BENCH_BENCH_BOARD_H_
#define PELORIN_BENCH_BENCH_BOARD_H_

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "seams/error_box.h"
#include "sim/virtual_backend.h"
#include "usb/backend.h"

namespace pelorin::bench {

class BenchBoard {
 public:
  // `options`: the board's options after its folder (",fast", ",factory"), or "".
  explicit BenchBoard(benchmark::State& state, const std::string& options = "") {
    dir_ = (std::filesystem::temp_directory_path() / "pelorin-bench-XXXXXX").string();
    if (mkdtemp(dir_.data()) == nullptr) {
      state.SkipWithError("no temporary folder");
      dir_.clear();
      return;
    }
    std::string error;
    usb::InstallAdapterBackend(sim::MakeVirtualAdapterBackend(dir_ + options, &error));
    seams::SetErrorBoxHandler(
        [&state](const std::string& text) { state.SkipWithError(text.c_str()); });
  }
  ~BenchBoard() {
    usb::InstallAdapterBackend(usb::MakeAbsentAdapterBackend());
    seams::SetErrorBoxHandler(nullptr);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  BenchBoard(const BenchBoard&) = delete;
  BenchBoard& operator=(const BenchBoard&) = delete;

 private:
  std::string dir_;
};

}  // namespace pelorin::bench

#endif  // PELORIN_BENCH_BENCH_BOARD_H_
