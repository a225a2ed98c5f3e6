// How fast the virtual board's core runs a program flat out, as a multiple
// of real time at the board's 16 MHz (the running board needs 1x and sleeps
// the rest), and how far a paced board's UART runs ahead of the wall clock.
//   pelorin_bench --benchmark_filter=Firmware
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>

#include "image/hex_loader.h"
#include "seams/line_view.h"
#include "sim/avr_core.h"
#include "sim/firmware_runner.h"

namespace {

namespace sim = pelorin::sim;

constexpr double kCpuHz = 16e6;
constexpr double kSliceS = 0.01;

std::vector<std::uint8_t> Program(const std::string& name) {
  pelorin::seams::VectorLineView listing;
  pelorin::image::ReadHexFile(std::string(PELORIN_EXAMPLES_DIR) + "/" + name + ".hex", listing);
  return {pelorin::image::FlashImage.begin(), pelorin::image::FlashImage.end()};
}

// blink: busy delay loops and a line of text twice a second; echo: a
// greeting, then a loop polling the receiver.
void BM_FirmwareFlatOut(benchmark::State& state, const std::string& name) {
  std::string error;
  std::unique_ptr<sim::AvrCore> core = sim::AvrCore::Make(&error);
  if (!core) {
    state.SkipWithError(error.c_str());
    return;
  }
  core->Restart(Program(name), kCpuHz);
  double board_s = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    board_s += kSliceS;
    core->RunUntil(board_s);
  }
  const double wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["x_real_time"] = board_s / wall_s;
  state.counters["sim_MHz"] = board_s * kCpuHz / wall_s / 1e6;
}
BENCHMARK_CAPTURE(BM_FirmwareFlatOut, blink, std::string("blink"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirmwareFlatOut, echo, std::string("echo"))->Unit(benchmark::kMillisecond);

double ProcessCpuS() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// The paced board sending the echo greeting: when each byte reaches the
// port, against when it would leave a real UART (the core sends one frame
// every 11 bit times at 9615 baud), and the share of one CPU the paced board
// takes over one second.
void BM_FirmwarePaced(benchmark::State& state) {
  constexpr double kFrameS = 11 / 9615.38;
  constexpr int kBytes = 45;  // the greeting
  constexpr double kRunS = 1.0;
  std::string error;
  std::unique_ptr<sim::FirmwareRunner> runner = sim::FirmwareRunner::Make(&error);
  if (!runner) {
    state.SkipWithError(error.c_str());
    return;
  }
  const int port = ::open(runner->port_path().c_str(), O_RDWR | O_NOCTTY);
  termios line{};
  ::tcgetattr(port, &line);
  ::cfmakeraw(&line);
  ::cfsetspeed(&line, B9600);
  ::tcsetattr(port, TCSANOW, &line);
  const std::vector<std::uint8_t> echo = Program("echo");
  double most_ahead_ms = 0, most_behind_ms = 0, cpu_share = 0;
  for (auto _ : state) {
    using Clock = std::chrono::steady_clock;
    ::tcflush(port, TCIFLUSH);  // what the last round left unread
    const double cpu_before = ProcessCpuS();
    const Clock::time_point start = Clock::now();
    runner->Start(echo, {}, kCpuHz);
    std::vector<double> arrivals;
    while (static_cast<int>(arrivals.size()) < kBytes) {
      pollfd watched{port, POLLIN, 0};
      if (::poll(&watched, 1, 1000) <= 0) break;
      char chunk[64];
      const ssize_t n = ::read(port, chunk, sizeof chunk);
      const double t = std::chrono::duration<double>(Clock::now() - start).count();
      for (ssize_t i = 0; i < n; ++i) arrivals.push_back(t);
    }
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
      const double drift_ms = 1000 * ((arrivals[i] - arrivals[0]) - i * kFrameS);
      most_ahead_ms = std::max(most_ahead_ms, -drift_ms);
      most_behind_ms = std::max(most_behind_ms, drift_ms);
    }
    const double left_s = kRunS - std::chrono::duration<double>(Clock::now() - start).count();
    if (left_s > 0) ::usleep(static_cast<useconds_t>(left_s * 1e6));
    cpu_share =
        (ProcessCpuS() - cpu_before) / std::chrono::duration<double>(Clock::now() - start).count();
    runner->Hold();
    while (runner->state() != sim::CpuState::kHeld) ::usleep(1000);
  }
  ::close(port);
  state.counters["most_ahead_ms"] = most_ahead_ms;
  state.counters["most_behind_ms"] = most_behind_ms;
  state.counters["cpu_share"] = cpu_share;
}
BENCHMARK(BM_FirmwarePaced)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
