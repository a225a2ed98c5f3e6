// The port reader over a pipe that holds far more than the reader's bound.
#include "serial/port_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace pelorin::serial {
namespace {

// A pipe of 1 MiB stands in for a device that holds far more than the
// reader's room: the held count stops at the bound.
TEST(PortReader, AFullReaderHoldsNoMoreThanItsBoundWhateverTheDeviceHolds) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const int pipe_bytes = ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20);
  if (pipe_bytes < static_cast<int>(2 * PortReader::kHeldBytes)) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    GTEST_SKIP() << "a pipe of 1 MiB needs root or a higher /proc/sys/fs/pipe-max-size";
  }
  // First a part of the bound, taken whole; then more than the room left.
  const std::size_t first = PortReader::kHeldBytes / 3;
  const std::vector<std::uint8_t> data(static_cast<std::size_t>(pipe_bytes) - first, 0x5A);
  ASSERT_EQ(::write(pipe_fds[1], data.data(), first), static_cast<ssize_t>(first));
  {
    PortReader reader(pipe_fds[0]);
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         reader.Held() < first && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(reader.Held(), first);
    ASSERT_EQ(::write(pipe_fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    std::size_t most = 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
         std::chrono::steady_clock::now() < until;) {
      most = std::max(most, reader.Held());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(most, PortReader::kHeldBytes);
    EXPECT_EQ(reader.Held(), PortReader::kHeldBytes);
    EXPECT_FALSE(reader.Ended());
    // Room again: it reads on, up to the bound again.
    std::vector<std::uint8_t> taken;
    EXPECT_EQ(reader.Take(taken, data.size()), PortReader::kHeldBytes);
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         reader.Held() < PortReader::kHeldBytes && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(reader.Held(), PortReader::kHeldBytes);
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace pelorin::serial
