// The port reader's thread on Windows: ClearCommError gives the bytes the
// driver holds, ReadFile takes them (never more than are waiting, so the read
// returns at once whatever the port's timeouts). The thread sleeps on the
// reader's condition variable between bursts: Wake ends the sleep.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "serial/port_reader.h"

namespace pelorin::serial {
namespace {

// The least time between two bursts, as on POSIX (posix/port_reader.cc);
// here also the longest, as the driver cannot wake the thread itself.
constexpr auto kGather = std::chrono::milliseconds(10);

HANDLE PortOf(int fd) {
  return ::LongToHandle(fd);
}

// ClearCommError's count, or nothing when the port is gone.
std::optional<std::size_t> QueuedBytes(int fd) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!::ClearCommError(PortOf(fd), &errors, &status)) return std::nullopt;
  return status.cbInQue;
}

}  // namespace

std::size_t PortReader::DeviceWaiting(int fd) {
  return QueuedBytes(fd).value_or(0);
}

// The thread waits on the condition variable: no descriptor to wake it.
int PortReader::MakeWake() {
  return -1;
}

void PortReader::DropWake() {}

void PortReader::Wake() {
  arrived_.notify_all();
}

void PortReader::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_) return;
    if (purges_done_ != purges_asked_) {
      ::PurgeComm(PortOf(fd_), PURGE_RXCLEAR);
      DropHeld();
    }
    if (!ended_.load() && held_.size() - next_ < kHeldBytes) {
      lock.unlock();
      const bool open = ReadBurst();
      lock.lock();
      if (!open) EndLine();
    }
    if (stop_ || purges_done_ != purges_asked_) continue;
    arrived_.wait_for(lock, kGather);
  }
}

bool PortReader::ReadBurst() {
  const std::optional<std::size_t> queued = QueuedBytes(fd_);
  if (!queued) return false;
  const std::size_t waiting = *queued;
  if (waiting == 0) return true;
  const std::size_t room = kHeldBytes - Held();
  const std::size_t asked = std::min(waiting, room);
  burst_.resize(asked);
  DWORD got = 0;
  if (!::ReadFile(PortOf(fd_), burst_.data(), static_cast<DWORD>(asked), &got, nullptr)) {
    return false;
  }
  HoldBurst(got, waiting);
  return true;
}

}  // namespace pelorin::serial
