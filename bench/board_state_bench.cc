// Opening the virtual board on a directory whose events.log is 600 MB long
// (sparse, with board events at its end): time and the growth of resident
// memory per open. The board reads only the log's last lines and then
// rotates it, so each iteration makes the long log again.
//   pelorin_bench --benchmark_filter=OpenBoard
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/board_state.h"
#include "sim/virtual_backend.h"

namespace {

constexpr off_t kLogBytes = 600L * 1000 * 1000;

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// A log of `kLogBytes` whose last lines are board events.
bool MakeLongLog(const std::filesystem::path& path) {
  const std::string tail = "\nenable\nerase\npage 0x0000\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, kLogBytes - static_cast<off_t>(tail.size())) == 0 &&
                  ::lseek(fd, 0, SEEK_END) >= 0 &&
                  ::write(fd, tail.data(), tail.size()) == static_cast<ssize_t>(tail.size());
  return ::close(fd) == 0 && ok;
}

void BM_OpenBoardWithALongLog(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "pelorin-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path log = std::filesystem::path(dir) / pelorin::sim::kEventsFile;
  long most_growth_kb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!MakeLongLog(log)) state.SkipWithError("cannot make the log");
    const long before = ResidentKb();
    state.ResumeTiming();
    std::string error;
    auto backend = pelorin::sim::MakeVirtualAdapterBackend(dir + ",fast", &error);
    if (!backend) state.SkipWithError(error.c_str());
    state.PauseTiming();
    most_growth_kb = std::max(most_growth_kb, ResidentKb() - before);
    backend.reset();
    state.ResumeTiming();
  }
  state.counters["resident_growth_kB"] = static_cast<double>(most_growth_kb);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenBoardWithALongLog)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
