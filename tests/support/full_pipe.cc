#include "tests/support/full_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/child_process.h"

namespace pelorin::testing {
namespace {

// The smallest pipe Linux makes: one page.
constexpr int kPipeBytes = 4096;
// Nearly full: the writer's next line does not fit.
constexpr int kFullBytes = kPipeBytes - 256;

}  // namespace

FullPipe::FullPipe(const std::string& path) : path_(path) {
  ::mkfifo(path.c_str(), 0600);
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ >= 0) ::fcntl(fd_, F_SETPIPE_SZ, kPipeBytes);
}

FullPipe::~FullPipe() {
  if (!reader_.joinable()) Drain();
  Finish();
}

bool FullPipe::WaitUntilFull(double timeout_ms) {
  return WaitUntil(
      [&] {
        int waiting = 0;
        return fd_ >= 0 && ::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting >= kFullBytes;
      },
      timeout_ms);
}

void FullPipe::Drain() {
  if (fd_ < 0 || reader_.joinable()) return;
  reader_ = std::thread([this] {
    // Until no writer has the FIFO open.
    for (;;) {
      char buffer[4096];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n == 0) return;
      if (n > 0) {
        read_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      pollfd p = {fd_, POLLIN, 0};
      ::poll(&p, 1, 10);
    }
  });
}

std::string FullPipe::Finish() {
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return read_;
}

}  // namespace pelorin::testing
