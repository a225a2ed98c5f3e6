#include "serial/port_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace pelorin::serial {
namespace {

// The least time between two bursts. A tick of the terminal is 100 ms, so
// the views see no difference, and a fast line costs at most 100 wake-ups a
// second instead of one per arriving chunk. The device's queue (4 KiB in
// the line discipline and 64 KiB of buffers before it) holds 10 ms of the
// FT232R's fastest rate, 3 Mbaud.
constexpr int kGatherMs = 10;

}  // namespace

std::size_t PortReader::DeviceWaiting(int fd) {
  int waiting = 0;
  if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0) return 0;
  return static_cast<std::size_t>(waiting);
}

int PortReader::MakeWake() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd >= 0 ? fd : kWakeFailed;
}

void PortReader::DropWake() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void PortReader::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
}

void PortReader::Run() {
  for (;;) {
    bool watch_port = false;
    {
      const std::lock_guard lock(mutex_);
      if (stop_) return;
      if (purges_done_ != purges_asked_) {
        // Done here, between bursts, so that no burst read before the flush
        // is added after it.
        ::tcflush(fd_, TCIFLUSH);
        DropHeld();
      }
      watch_port = !ended_.load() && held_.size() - next_ < kHeldBytes;
    }
    // A negative descriptor is not watched: an ended line would report its
    // hang-up for ever, and a full buffer takes nothing.
    pollfd watched[2] = {{wake_fd_, POLLIN, 0}, {watch_port ? fd_ : -1, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      watched[1].revents = POLLERR;
    }
    if (watched[0].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t ignored = ::read(wake_fd_, &count, sizeof count);
    }
    if (watched[1].revents == 0) continue;
    if (!ReadBurst()) {
      const std::lock_guard lock(mutex_);
      EndLine();
      continue;
    }
    // Lets the next bytes gather in the device, unless asked to stop, purge
    // or take meanwhile.
    pollfd wake{wake_fd_, POLLIN, 0};
    ::poll(&wake, 1, kGatherMs);
  }
}

bool PortReader::ReadBurst() {
  const std::size_t waiting = DeviceWaiting(fd_);
  // Only this thread adds bytes, so the room can only grow meanwhile. Asking
  // for no more than the device holds makes the read return at once, whatever
  // VMIN the device has.
  const std::size_t room = kHeldBytes - Held();
  const std::size_t asked = std::clamp<std::size_t>(waiting, 1, room);
  burst_.resize(asked);
  ssize_t got;
  do {
    got = ::read(fd_, burst_.data(), asked);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && errno == EAGAIN) return true;
  if (got <= 0) return false;  // a hang-up (EIO) or the end of a file
  HoldBurst(static_cast<std::size_t>(got), waiting);
  return true;
}

}  // namespace pelorin::serial
