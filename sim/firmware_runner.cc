#include "sim/firmware_runner.h"

#include <utility>

#include "sim/ft232r.h"

namespace pelorin::sim {
namespace {

using Seconds = std::chrono::duration<double>;

constexpr double kRunAheadS = kRunAheadMs / 1000.0;
constexpr double kMostLagS = kMostLagMs / 1000.0;

}  // namespace

std::unique_ptr<FirmwareRunner> FirmwareRunner::Make(std::string* error) {
  std::unique_ptr<AvrCore> core = AvrCore::Make(error);
  if (!core) return nullptr;
  std::unique_ptr<BoardPty> pty = BoardPty::Open(error);
  if (!pty) return nullptr;
  return std::unique_ptr<FirmwareRunner>(new FirmwareRunner(std::move(core), std::move(pty)));
}

FirmwareRunner::FirmwareRunner(std::unique_ptr<AvrCore> core, std::unique_ptr<BoardPty> pty)
    : core_(std::move(core)), pty_(std::move(pty)) {
  core_->SetTxSink(
      [this](std::uint8_t value, double t_s, double baud) { from_board_.Send(value, t_s, baud); });
  thread_ = std::thread([this] { Loop(); });
}

FirmwareRunner::~FirmwareRunner() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void FirmwareRunner::Start(std::vector<std::uint8_t> flash, std::vector<std::uint8_t> eeprom,
                           double cpu_hz) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    command_ = Command{true, std::move(flash), std::move(eeprom), cpu_hz};
    ++commands_given_;
  }
  if (cpu_hz > 0) ++starts_;
  wake_.notify_all();
}

std::optional<std::vector<std::uint8_t>> FirmwareRunner::Hold() {
  std::unique_lock<std::mutex> lock(mutex_);
  command_ = Command{};
  const std::uint64_t mine = ++commands_given_;
  wake_.notify_all();
  applied_.wait(lock, [&] { return commands_applied_ >= mine; });
  return std::exchange(left_eeprom_, std::nullopt);
}

void FirmwareRunner::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (command_) {
      // Only the latest command counts: a hold and a start that come
      // together are a restart.
      Command command = std::move(*command_);
      command_.reset();
      const std::uint64_t given = commands_given_;
      lock.unlock();
      std::optional<std::vector<std::uint8_t>> left;
      if (std::exchange(core_started_, false)) left = core_->Eeprom();
      Apply(std::move(command));
      lock.lock();
      left_eeprom_ = std::move(left);
      commands_applied_ = given;
      applied_.notify_all();
      continue;
    }
    lock.unlock();
    const Clock::time_point next = Step();
    lock.lock();
    wake_.wait_until(lock, next, [this] { return stopping_ || command_.has_value(); });
  }
}

void FirmwareRunner::Apply(Command command) {
  // A reset stops both UARTs: bytes on the wire are lost, and so are those
  // the terminal sent while the program was held.
  to_board_.Clear();
  from_board_.Clear();
  pty_->DropInput();
  running_ = command.start && command.cpu_hz > 0;
  if (!running_) {
    state_ = CpuState::kHeld;
    return;
  }
  core_->Restart(command.flash, command.eeprom, command.cpu_hz);
  board_seconds_ = 0;
  core_started_ = true;
  origin_ = Clock::now();
  state_ = CpuState::kRunning;
}

double FirmwareRunner::BoardLagS(Clock::time_point now) const {
  return Seconds(now - origin_).count() - core_->seconds();
}

FirmwareRunner::Clock::time_point FirmwareRunner::Step() {
  const Clock::time_point now = Clock::now();
  if (!running_) {
    pty_->DropInput();
    return now + std::chrono::duration_cast<Clock::duration>(Seconds(kHeldPollMs / 1000.0));
  }
  // A port at a hang-up rate puts nothing on the line and reads nothing.
  const double port_baud = pty_->BaudRate().value_or(0);
  const double board_s = core_->seconds();
  const std::size_t waiting = to_board_.Waiting(board_s);
  const std::vector<std::uint8_t> input =
      pty_->TakeInput(waiting < kTxFifoBytes ? kTxFifoBytes - waiting : 0);
  for (std::uint8_t value : input) to_board_.Send(value, board_s, port_baud);
  for (const WireByte& byte : to_board_.Receive(board_s, core_->BaudRate())) {
    core_->Receive(byte.value);
  }

  const double lag_s = BoardLagS(now);
  if (lag_s > kMostLagS) {
    origin_ += std::chrono::duration_cast<Clock::duration>(Seconds(lag_s - kMostLagS));
  }
  if (lag_s >= 0) {
    core_->RunUntil(board_s + kRunAheadS);
    std::vector<std::uint8_t> output;
    for (const WireByte& byte : from_board_.Receive(core_->seconds(), port_baud)) {
      output.push_back(byte.value);
    }
    pty_->Deliver(output);
    board_seconds_ = core_->seconds();
    if (core_->stopped()) {
      running_ = false;
      state_ = CpuState::kStopped;
      return now;
    }
  }
  // Next when the wall clock has caught up with board time.
  return origin_ + std::chrono::duration_cast<Clock::duration>(Seconds(core_->seconds()));
}

}  // namespace pelorin::sim
