#include "serial/port_reader.h"

#include <algorithm>
#include <chrono>

namespace pelorin::serial {

PortReader::PortReader(int fd) : fd_(fd), wake_fd_(MakeWake()) {
  // Without its wake-up the thread could never be told to stop.
  if (wake_fd_ == kWakeFailed) return;
  held_.reserve(kHeldBytes);
  thread_ = std::thread([this] { Run(); });
}

PortReader::~PortReader() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  if (thread_.joinable()) {
    Wake();
    thread_.join();
  }
  DropWake();
}

void PortReader::DropHeld() {
  held_.clear();
  next_ = 0;
  held_count_.store(0, std::memory_order_release);
  beyond_room_.store(0, std::memory_order_release);
  purges_done_ = purges_asked_;
  arrived_.notify_all();
}

void PortReader::HoldBurst(std::size_t got, std::size_t waiting) {
  const std::lock_guard lock(mutex_);
  if (next_ > 0) {
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(next_));
    next_ = 0;
  }
  held_.insert(held_.end(), burst_.begin(), burst_.begin() + static_cast<std::ptrdiff_t>(got));
  held_count_.store(held_.size(), std::memory_order_release);
  beyond_room_.store(waiting > got ? waiting - got : 0, std::memory_order_release);
  arrived_.notify_all();
}

void PortReader::EndLine() {
  ended_.store(true, std::memory_order_release);
  arrived_.notify_all();
}

std::size_t PortReader::Take(std::vector<std::uint8_t>& out, std::size_t most) {
  const std::lock_guard lock(mutex_);
  const std::size_t held = held_.size() - next_;
  const std::size_t count = std::min(held, most);
  const auto first = held_.begin() + static_cast<std::ptrdiff_t>(next_);
  out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(count));
  next_ += count;
  if (next_ == held_.size()) {
    held_.clear();
    next_ = 0;
  }
  held_count_.store(held_.size() - next_, std::memory_order_release);
  if (held >= kHeldBytes && count > 0) {
    // The reader waits for room; what the device holds meanwhile is waiting.
    beyond_room_.store(DeviceWaiting(fd_), std::memory_order_release);
    Wake();
  }
  return count;
}

std::int32_t PortReader::TakeByte(std::int32_t wait_ms) {
  std::unique_lock lock(mutex_);
  if (next_ == held_.size()) Wake();  // a reader gathering bytes reads now
  arrived_.wait_for(lock, std::chrono::milliseconds(std::max(wait_ms, 0)),
                    [this] { return next_ < held_.size() || ended_.load() || stop_; });
  if (next_ == held_.size()) return -1;
  const bool was_full = held_.size() - next_ >= kHeldBytes;
  const std::uint8_t byte = held_[next_++];
  if (next_ == held_.size()) {
    held_.clear();
    next_ = 0;
  }
  held_count_.store(held_.size() - next_, std::memory_order_release);
  if (was_full) Wake();
  return byte;
}

void PortReader::Purge() {
  std::unique_lock lock(mutex_);
  const std::uint64_t asked = ++purges_asked_;
  Wake();
  arrived_.wait(lock, [&] { return purges_done_ >= asked || stop_; });
}

}  // namespace pelorin::serial
