// The port module on real pseudo-terminal pairs: the module holds the slave
// side as its COM port (PELORIN_COMn names it), the test plays the board on
// the master side.
#include "serial/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace pelorin::serial {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the probe program, a second program that tries SerialOpen(descriptor).
int SerialOpenInAnotherProgram(const std::string& descriptor) {
  std::string program = PELORIN_OPEN_PROBE;
  char* argv[] = {program.data(), const_cast<char*>(descriptor.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class SerialPortOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[PATH_MAX] = {};
    ASSERT_EQ(openpty(&board_, &held_, name, nullptr, nullptr), 0);
    device_ = name;
    ASSERT_EQ(fcntl(board_, F_SETFL, O_NONBLOCK), 0);
    MapPort("PELORIN_COM3", device_);
  }

  void TearDown() override {
    SerialClose();
    for (const std::string& variable : variables_) unsetenv(variable.c_str());
    close(board_);
    close(held_);
  }

  void MapPort(const std::string& variable, const std::string& path) {
    setenv(variable.c_str(), path.c_str(), 1);
    variables_.push_back(variable);
  }

  // The board sends bytes to the port.
  void Send(const Bytes& bytes) {
    ASSERT_EQ(write(board_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // What reached the board: up to `most` bytes, waiting at most wait_ms for them.
  Bytes Received(std::size_t most, int wait_ms = 2000) {
    Bytes got;
    const Clock::time_point start = Clock::now();
    while (got.size() < most) {
      const int left = wait_ms - static_cast<int>(MillisecondsSince(start));
      if (left <= 0) break;
      pollfd watched{board_, POLLIN, 0};
      if (poll(&watched, 1, left) <= 0) break;
      std::uint8_t chunk[4096];
      const ssize_t n = read(board_, chunk, std::min(sizeof chunk, most - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), chunk, chunk + n);
    }
    return got;
  }

  // Nothing at all reaches the board.
  void ExpectNothingReceived() { EXPECT_EQ(Received(1, 100), Bytes{}); }

  // The port's settings, as the board side sees them.
  termios PortSettings() {
    termios record{};
    EXPECT_EQ(tcgetattr(board_, &record), 0);
    return record;
  }

  // Waits until the port counts `count` bytes waiting.
  bool WaitUntilWaiting(std::uint32_t count) {
    const Clock::time_point start = Clock::now();
    while (MillisecondsSince(start) < 5000) {
      if (SerialBytesWaiting() == count) return true;
      usleep(1000);
    }
    return false;
  }

  // Whether some program holds the device's advisory lock.
  bool DeviceIsLocked() {
    if (flock(held_, LOCK_EX | LOCK_NB) != 0) return true;
    flock(held_, LOCK_UN);
    return false;
  }

  // Every operation acts as on no port.
  void ExpectNoPort() {
    EXPECT_EQ(SerialBytesWaiting(), 0u);
    EXPECT_EQ(SerialReadByte(), -1);
    EXPECT_FALSE(SerialWriteByte(65));
    EXPECT_FALSE(SerialSetTimeouts(2));
    EXPECT_FALSE(SerialSetRts(true));
    SerialPurge();
    ExpectNothingReceived();
  }

  int board_ = -1;  // master side
  int held_ = -1;   // a slave descriptor of the test's own, keeping the pair alive
  std::string device_;
  std::vector<std::string> variables_;
};

TEST_F(SerialPortOnPty, OpenMakesTheMappedDeviceARawPortAt9600EightNOne) {
  ASSERT_EQ(SerialOpen("COM3:9600,N,8,1"), 1);
  EXPECT_GT(SerialHandle, 2);
  const termios port = PortSettings();
  EXPECT_EQ(cfgetospeed(&port), B9600);
  EXPECT_EQ(cfgetispeed(&port), B9600);
  EXPECT_EQ(port.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), CS8);
  EXPECT_EQ(port.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
  EXPECT_EQ(port.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | INPCK), 0u);
  EXPECT_EQ(port.c_oflag & OPOST, 0u);
  EXPECT_EQ(port.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
}

TEST_F(SerialPortOnPty, DescriptorsOpenTheDeviceTheirComNumberMapsTo) {
  struct Case {
    const char* descriptor;
    const char* variable;
    std::int32_t result;
    speed_t speed;
  } cases[] = {
      {"COM3:9600,N,8,1", "PELORIN_COM3", 1, B9600},
      {"COM12:19200,N,8,1", "PELORIN_COM12", 1, B19200},
      {"COM123:300,N,8,1", "PELORIN_COM123", 1, B300},
      {"COM7:115200,N,8,1", "PELORIN_COM7", 1, B115200},
      // Names "\\.\COM3:", which is no COM port.
      {"COM3::9600,N,8,1", "PELORIN_COM3", 0, B0},
      // No colon at 5, 6 or 7.
      {"COM3", "PELORIN_COM3", 0, B0},
      {"COM1234:9600,N,8,1", "PELORIN_COM1234", 0, B0},
      {"", "PELORIN_COM3", 0, B0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptor);
    MapPort(c.variable, device_);
    EXPECT_EQ(SerialOpen(c.descriptor), c.result);
    if (c.result == 1) {
      const termios port = PortSettings();
      EXPECT_EQ(cfgetospeed(&port), c.speed);
      EXPECT_TRUE(SerialWriteByte(0x5A));
      EXPECT_EQ(Received(1), Bytes{0x5A});
    } else {
      EXPECT_EQ(SerialHandle, kInvalidSerialHandle);
      EXPECT_FALSE(SerialWriteByte(0x5A));
      ExpectNothingReceived();
    }
    SerialClose();
    unsetenv(c.variable);
  }
}

TEST_F(SerialPortOnPty, EveryByteValuePassesUnchangedBothWays) {
  ASSERT_EQ(SerialOpen("COM3:9600,N,8,1"), 1);
  Bytes all;
  for (int value = 0; value < 256; ++value) all.push_back(static_cast<std::uint8_t>(value));

  // 0, 255, CR, LF, XON, XOFF, ^C and ^Z arrive as themselves and nothing echoes.
  Send(all);
  Bytes read;
  for (std::size_t i = 0; i < all.size(); ++i)
    read.push_back(static_cast<std::uint8_t>(SerialReadByte()));
  EXPECT_EQ(read, all);
  ExpectNothingReceived();

  for (std::uint8_t value : all) EXPECT_TRUE(SerialWriteByte(value));
  EXPECT_EQ(Received(all.size()), all);
  ExpectNothingReceived();
}

TEST_F(SerialPortOnPty, WriteByteSendsTheLowEightBits) {
  ASSERT_EQ(SerialOpen("COM3:9600,N,8,1"), 1);
  struct Case {
    std::int32_t value;
    std::uint8_t sent;
  } cases[] = {{300, 44}, {65, 65}, {256, 0}, {-1, 255}, {0x12345678, 0x78}};
  for (const Case& c : cases) {
    EXPECT_TRUE(SerialWriteByte(c.value));
    EXPECT_EQ(Received(1), Bytes{c.sent}) << c.value;
  }
  ExpectNothingReceived();
}

TEST_F(SerialPortOnPty, ReadWithNothingWaitingGivesUpAfterTheTimeoutAndAMillisecond) {
  for (std::int32_t t : {2, 300}) {
    SCOPED_TRACE(t);
    ASSERT_EQ(SerialOpen("COM3:9600,N,8,1"), 1);  // sets the timeouts of 300
    if (t != kSerialOpenTimeoutMs) {
      EXPECT_TRUE(SerialSetTimeouts(t));
    }
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(SerialReadByte(), -1);
    const double elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, t + kReadTimeoutPerByteMs);
    EXPECT_LT(elapsed, t + 1000);
  }
}

TEST_F(SerialPortOnPty, ReadOfAWaitingByteReturnsAtOnce) {
  ASSERT_EQ(SerialOpen("COM3:9600,N,8,1"), 1);
  EXPECT_TRUE(SerialSetTimeouts(20000));
  Send({255});
  ASSERT_TRUE(WaitUntilWaiting(1));
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(SerialReadByte(), 255);
  EXPECT_LT(MillisecondsSince(start), 10000);
}

TEST_F(SerialPortOnPty, WriteGivesUpAfterTheTimeoutAndTenMillisecondsWhenTheBufferIsFull) {
  ASSERT_EQ(SerialOpen("COM3:9600,N,8,1"), 1);
  constexpr std::int32_t t = 2;
  EXPECT_TRUE(SerialSetTimeouts(t));
  // The board reads nothing; the pair's buffers fill up (some tens of KiB).
  constexpr int kMostBytes = 4 << 20;
  double failed_after = -1;
  int sent = 0;
  while (sent < kMostBytes) {
    const Clock::time_point start = Clock::now();
    if (!SerialWriteByte(sent)) {
      failed_after = MillisecondsSince(start);
      break;
    }
    ++sent;
  }
  ASSERT_GE(failed_after, 0) << "the buffer never filled in " << sent << " bytes";
  EXPECT_GE(failed_after, t + kWriteTimeoutPerByteMs);
  EXPECT_LT(failed_after, t + 1000);

  // Once the board reads, writes go through again.
  EXPECT_EQ(Received(sent, 5000).size(), static_cast<std::size_t>(sent));
  EXPECT_TRUE(SerialWriteByte(0x42));
  EXPECT_EQ(Received(1), Bytes{0x42});
}

TEST_F(SerialPortOnPty, PurgeDiscardsWhatIsWaitingAndLaterBytesAreRead) {
  ASSERT_EQ(SerialOpen("COM3:9600,N,8,1"), 1);
  Send({1, 2, 3});
  ASSERT_TRUE(WaitUntilWaiting(3));
  SerialPurge();
  EXPECT_EQ(SerialBytesWaiting(), 0u);
  SerialSetTimeouts(2);
  EXPECT_EQ(SerialReadByte(), -1);

  Send({7, 8});
  ASSERT_TRUE(WaitUntilWaiting(2));
  EXPECT_EQ(SerialReadByte(), 7);
  EXPECT_EQ(SerialReadByte(), 8);
  EXPECT_TRUE(SerialWriteByte(9));
  EXPECT_EQ(Received(1), Bytes{9});
}

TEST_F(SerialPortOnPty, BytesTakenFromTheDeviceCountAsWaitingUntilTheyAreRead) {
  ASSERT_EQ(SerialOpen("COM3:9600,N,8,1"), 1);
  Send({1, 2, 3, 4, 5});
  ASSERT_TRUE(WaitUntilWaiting(5));
  EXPECT_EQ(SerialReadByte(), 1);  // takes all five from the device
  EXPECT_EQ(SerialBytesWaiting(), 4u);
  Send({6, 7, 8});
  ASSERT_TRUE(WaitUntilWaiting(7));
  Bytes read;
  while (SerialBytesWaiting() > 0) read.push_back(static_cast<std::uint8_t>(SerialReadByte()));
  EXPECT_EQ(read, (Bytes{2, 3, 4, 5, 6, 7, 8}));
  SerialSetTimeouts(2);
  EXPECT_EQ(SerialReadByte(), -1);
}

TEST_F(SerialPortOnPty, AStreamLongerThanAChunkIsReadWholeAndInOrder) {
  ASSERT_EQ(SerialOpen("COM3:115200,N,8,1"), 1);
  SerialSetTimeouts(2000);
  Bytes sent(3 * 4096 + 5);
  for (std::size_t i = 0; i < sent.size(); ++i)
    sent[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  // The board writes as fast as the pair takes it; the port reads meanwhile.
  Bytes read;
  std::size_t written = 0;
  while (read.size() < sent.size()) {
    if (written < sent.size()) {
      const ssize_t n = write(board_, sent.data() + written, sent.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
    }
    const std::int32_t b = SerialReadByte();
    ASSERT_GE(b, 0) << "after " << read.size() << " bytes";
    read.push_back(static_cast<std::uint8_t>(b));
  }
  EXPECT_EQ(read, sent);
  EXPECT_EQ(SerialBytesWaiting(), 0u);
}

// Bytes already taken from the device go wherever the device's own would.
TEST_F(SerialPortOnPty, PurgeCloseAndOpenDiscardTheBytesTakenFromTheDevice) {
  struct Case {
    const char* name;
    void (*discard)();
  } cases[] = {
      {"purge", [] { SerialPurge(); }},
      {"open again", [] { SerialOpen("COM3:9600,N,8,1"); }},
      {"close and open",
       [] {
         SerialClose();
         SerialOpen("COM3:9600,N,8,1");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SerialOpen("COM3:9600,N,8,1"), 1);
    Send({1, 2, 3});
    ASSERT_TRUE(WaitUntilWaiting(3));
    EXPECT_EQ(SerialReadByte(), 1);
    EXPECT_EQ(SerialBytesWaiting(), 2u);
    c.discard();
    EXPECT_EQ(SerialBytesWaiting(), 0u);
    SerialSetTimeouts(2);
    EXPECT_EQ(SerialReadByte(), -1);
    // A byte that arrives afterwards is read.
    Send({7});
    ASSERT_TRUE(WaitUntilWaiting(1));
    EXPECT_EQ(SerialReadByte(), 7);
  }
}

// The module drains the device as bytes arrive, whether or not anyone reads,
// and hands everything taken out in one call, in order.
TEST_F(SerialPortOnPty, ArrivingBytesAreTakenFromTheDeviceAtOnceAndHandedOutInOneCall) {
  ASSERT_EQ(SerialOpen("COM3:115200,N,8,1"), 1);
  Bytes sent(3 * 4096 + 5);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t done = 0; done < sent.size();) {
    const ssize_t n = write(board_, sent.data() + done, sent.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  ASSERT_TRUE(WaitUntilWaiting(static_cast<std::uint32_t>(sent.size())));
  int in_device = -1;
  ASSERT_EQ(ioctl(held_, FIONREAD, &in_device), 0);
  EXPECT_EQ(in_device, 0);
  Bytes taken{0xAA};
  EXPECT_EQ(SerialTakeReceived(taken), sent.size());
  EXPECT_EQ(Bytes(taken.begin() + 1, taken.end()), sent);
  EXPECT_EQ(SerialBytesWaiting(), 0u);
  EXPECT_EQ(SerialTakeReceived(taken), 0u);
  SerialClose();
  EXPECT_EQ(SerialTakeReceived(taken), 0u);
}

TEST_F(SerialPortOnPty, HungUpTellsALineWhoseOtherEndClosedFromAQuietOne) {
  EXPECT_FALSE(SerialHungUp());  // no port
  ASSERT_EQ(SerialOpen("COM3:9600,N,8,1"), 1);
  EXPECT_FALSE(SerialHungUp());
  Send({1});
  ASSERT_TRUE(WaitUntilWaiting(1));
  EXPECT_FALSE(SerialHungUp());
  close(board_);
  board_ = -1;
  close(held_);
  held_ = -1;
  // What arrived before the hang-up is still read; then reads find nothing,
  // without waiting.
  EXPECT_TRUE(SerialSetTimeouts(20000));
  EXPECT_EQ(SerialReadByte(), 1);
  for (int i = 0; i < 5000 && !SerialHungUp(); ++i) usleep(1000);
  EXPECT_TRUE(SerialHungUp());
  EXPECT_EQ(SerialBytesWaiting(), 0u);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(SerialReadByte(), -1);
  EXPECT_LT(MillisecondsSince(start), 10000);
}

TEST_F(SerialPortOnPty, APathThatIsNoTerminalIsAFailedOpenAndGetsNoByte) {
  char folder[] = "/tmp/pelorin-not-a-tty-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/file";
  const std::string fifo = std::string(folder) + "/fifo";
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("ab", out);
    std::fclose(out);
  }
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {file, fifo, std::string("/dev/null"), std::string(folder)}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(SerialOpen("COM3:9600,N,8,1"), 1);
    MapPort("PELORIN_COM5", path);
    EXPECT_EQ(SerialOpen("COM5:9600,N,8,1"), 0);
    EXPECT_EQ(SerialHandle, kInvalidSerialHandle);
    EXPECT_FALSE(SerialWriteByte('x'));
    ExpectNoPort();
  }
  std::FILE* in = std::fopen(file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  char content[8] = {};
  EXPECT_EQ(std::fread(content, 1, sizeof content, in), 2u);
  std::fclose(in);
  EXPECT_STREQ(content, "ab");
  unlink(file.c_str());
  unlink(fifo.c_str());
  rmdir(folder);
}

TEST_F(SerialPortOnPty, OpeningAPortThatDoesNotExistClosesTheOpenOne) {
  MapPort("PELORIN_COM4", "/nonexistent/pelorin-tty");
  ASSERT_EQ(SerialOpen("COM3:9600,N,8,1"), 1);
  EXPECT_TRUE(DeviceIsLocked());
  Send({1, 2, 3});
  ASSERT_TRUE(WaitUntilWaiting(3));

  EXPECT_EQ(SerialOpen("COM4:9600,N,8,1"), 0);
  EXPECT_EQ(SerialHandle, kInvalidSerialHandle);
  EXPECT_FALSE(DeviceIsLocked());
  ExpectNoPort();
}

TEST_F(SerialPortOnPty, WithoutAPortNothingIsSentOrReceivedAndClosingTwiceIsHarmless) {
  EXPECT_EQ(SerialHandle, kNoSerialPort);
  ExpectNoPort();
  SerialClose();
  EXPECT_EQ(SerialHandle, kNoSerialPort);

  ASSERT_EQ(SerialOpen("COM3:9600,N,8,1"), 1);
  SerialClose();
  SerialClose();
  EXPECT_EQ(SerialHandle, kNoSerialPort);
  EXPECT_FALSE(DeviceIsLocked());
  ExpectNoPort();

  EXPECT_EQ(SerialOpen("COM9:9600,N,8,1"), 0);  // /dev/ttyUSB8: not on a test machine
  EXPECT_EQ(SerialHandle, kInvalidSerialHandle);
  ExpectNoPort();
  SerialClose();
  EXPECT_EQ(SerialHandle, kNoSerialPort);
}

// A pseudo-terminal keeps the rate and the stop bits but only 8 data bits
// without parity, so the frames here differ in their stop bits.
TEST_F(SerialPortOnPty, ModeTextsTheParserCannotReadChangeNoLineSetting) {
  struct Case {
    const char* reopen;
    std::int32_t result;
    speed_t speed;
    tcflag_t frame;  // CSIZE, PARENB, CSTOPB
  } cases[] = {
      {"COM3:96x,N,8,1", 1, B1200, CS8 | CSTOPB},
      {"COM3:,N,8,1", 1, B1200, CS8 | CSTOPB},
      {"COM3:", 1, B1200, CS8 | CSTOPB},
      {"COM3:4800", 1, B4800, CS8 | CSTOPB},  // missing fields keep the port's values
      {"COM3:9600,N,8,1", 1, B9600, CS8},
      // A rate the driver cannot set: the rest is applied, the rate stays.
      {"COM3:19,N,8,1", 0, B1200, CS8},
      {"COM3:0,N,8,1", 0, B1200, CS8},
      {"COM3:250000,N,8,1", 0, B1200, CS8},
      // A frame the device cannot take.
      {"COM3:9600,E,7,1", 0, B9600, CS8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reopen);
    ASSERT_EQ(SerialOpen("COM3:1200,N,8,2"), 1);
    EXPECT_EQ(SerialOpen(c.reopen), c.result);
    const termios port = PortSettings();
    EXPECT_EQ(cfgetospeed(&port), c.speed);
    EXPECT_EQ(port.c_cflag & (CSIZE | PARENB | CSTOPB), c.frame);
    EXPECT_EQ(port.c_lflag & (ICANON | ECHO), 0u);
    // The port stays open either way.
    EXPECT_TRUE(SerialWriteByte(0x33));
    EXPECT_EQ(Received(1), Bytes{0x33});
  }
}

TEST_F(SerialPortOnPty, ASecondProgramCannotOpenThePortWhileItIsHeld) {
  ASSERT_EQ(SerialOpen("COM3:9600,N,8,1"), 1);
#ifdef TIOCGEXCL
  int exclusive = 0;
  ASSERT_EQ(ioctl(held_, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
#endif
  EXPECT_EQ(SerialOpenInAnotherProgram("COM3:9600,N,8,1"), 0);
  // The holder's port is untouched by the attempt.
  EXPECT_TRUE(SerialWriteByte(0x61));
  EXPECT_EQ(Received(1), Bytes{0x61});
  Send({0x62});
  EXPECT_EQ(SerialReadByte(), 0x62);

  SerialClose();
#ifdef TIOCGEXCL
  ASSERT_EQ(ioctl(held_, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
#endif
  EXPECT_EQ(SerialOpenInAnotherProgram("COM3:9600,N,8,1"), 1);
}

// The exclusive mark belongs to the terminal, not to the program's
// descriptor: a program that opened the port and ended takes it off, or the
// terminal's other end (held here) would keep everyone out.
TEST_F(SerialPortOnPty, APortWhoseProgramEndedIsNotExclusiveAndOpensAgain) {
  EXPECT_EQ(SerialOpenInAnotherProgram("COM3:9600,N,8,1"), 1);
#ifdef TIOCGEXCL
  int exclusive = 1;
  ASSERT_EQ(ioctl(held_, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
#endif
  EXPECT_EQ(SerialOpen("COM3:9600,N,8,1"), 1);
}

// The reader's wake-up cannot be made (no descriptor left for the eventfd):
// the open fails and leaves nothing open, rather than a port whose close
// would wait for ever.
TEST_F(SerialPortOnPty, AReaderThatCannotStartFailsTheOpen) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  const int lowest_free = dup(0);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  // Room for the device's descriptor, none for the eventfd after it.
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free + 1);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const std::int32_t opened = SerialOpen("COM3:9600,N,8,1");
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(SerialReadByte(), -1);
  EXPECT_FALSE(SerialWriteByte(0x41));
  ExpectNothingReceived();
#ifdef TIOCGEXCL
  int exclusive = 1;
  ASSERT_EQ(ioctl(held_, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
#endif
  SerialClose();
  EXPECT_EQ(SerialOpen("COM3:9600,N,8,1"), 1);
}

TEST_F(SerialPortOnPty, RtsOnADeviceWithoutModemLinesFailsWithoutHarm) {
  ASSERT_EQ(SerialOpen("COM3:9600,N,8,1"), 1);
  EXPECT_FALSE(SerialSetRts(true));
  EXPECT_FALSE(SerialSetRts(false));
  EXPECT_TRUE(SerialWriteByte(0x52));
  EXPECT_EQ(Received(1), Bytes{0x52});
}

}  // namespace
}  // namespace pelorin::serial
