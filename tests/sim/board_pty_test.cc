// The board's serial port: a pseudo-terminal that passes bytes while a
// program holds it, loses them while none does, and tells the rate set on it.
#include "sim/board_pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace pelorin::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string ReadAll(int fd) {
  // The pseudo-terminal hands bytes over at once, but not within the write.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string text;
  char chunk[64];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, n);
  return text;
}

class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    pty_ = BoardPty::Open(&error);
    ASSERT_NE(pty_, nullptr) << error;
  }
  int OpenTerminal(speed_t speed = B9600) {
    const int fd = ::open(pty_->path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0) << pty_->path();
    termios line{};
    ::tcgetattr(fd, &line);
    ::cfmakeraw(&line);
    ::cfsetispeed(&line, speed);
    ::cfsetospeed(&line, speed);
    EXPECT_EQ(::tcsetattr(fd, TCSANOW, &line), 0);
    return fd;
  }
  std::unique_ptr<BoardPty> pty_;
};

TEST_F(Pty, BytesPassBothWaysWhileATerminalHoldsThePortAndAreLostWhileNoneDoes) {
  EXPECT_FALSE(pty_->TerminalOpen());
  pty_->Deliver({'l', 'o', 's', 't'});
  const int terminal = OpenTerminal();
  EXPECT_TRUE(pty_->TerminalOpen());
  EXPECT_EQ(ReadAll(terminal), "");  // nothing from before the open

  pty_->Deliver({'o', 'k'});
  EXPECT_EQ(ReadAll(terminal), "ok");
  ASSERT_EQ(::write(terminal, "hi", 2), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pty_->TakeInput(), (Bytes{'h', 'i'}));
  EXPECT_EQ(pty_->TakeInput(), Bytes{});

  ::close(terminal);
  EXPECT_FALSE(pty_->TerminalOpen());
  EXPECT_EQ(pty_->TakeInput(), Bytes{});
  pty_->Deliver({'g', 'o', 'n', 'e'});
  const int again = OpenTerminal();
  EXPECT_EQ(ReadAll(again), "");
  ::close(again);
}

TEST_F(Pty, TheRateIsTheOneTheTerminalSetOnThePort) {
  EXPECT_EQ(pty_->BaudRate(), std::optional<std::uint32_t>(9600));  // before any terminal
  struct Case {
    speed_t speed;
    std::optional<std::uint32_t> baud;
  } cases[] = {{B4800, 4800}, {B115200, 115200}, {B300, 300}, {B0, std::nullopt}};
  for (const Case& c : cases) {
    const int terminal = OpenTerminal(c.speed);
    EXPECT_EQ(pty_->BaudRate(), c.baud) << c.speed;
    ::close(terminal);
  }
}

}  // namespace
}  // namespace pelorin::sim
