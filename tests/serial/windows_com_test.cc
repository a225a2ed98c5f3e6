// The port module on the Win32 serial calls, under Wine: COM3 is a
// pseudo-terminal whose other side (windows_com_test.py, on Linux) answers
// each byte b with b + 1. Run only through that script.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "serial/serial_port.h"

namespace pelorin::serial {
namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Waits up to 2 s for `count` received bytes.
bool AwaitWaiting(std::uint32_t count) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (SerialBytesWaiting() < count && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return SerialBytesWaiting() >= count;
}

TEST(ComPort, BytesGoBothWaysAtEachRate) {
  for (const char* descriptor : {"COM3:9600,N,8,1", "COM3:115200,N,8,1"}) {
    SCOPED_TRACE(descriptor);
    ASSERT_EQ(SerialOpen(descriptor), 1);
    SerialPurge();
    for (int value = 0; value < 256; ++value) {
      ASSERT_TRUE(SerialWriteByte(value)) << value;
      ASSERT_EQ(SerialReadByte(), (value + 1) & 0xFF) << value;
    }
    SerialClose();
  }
}

TEST(ComPort, AReadWithNothingReceivedWaitsOutTheTimeout) {
  ASSERT_EQ(SerialOpen("COM3:9600,N,8,1"), 1);
  SerialPurge();
  struct Case {
    std::int32_t t;
    double at_least_ms;
    double at_most_ms;
  } cases[] = {{300, 295, 1000}, {2, 0, 150}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    ASSERT_TRUE(SerialSetTimeouts(c.t));
    const auto start = Clock::now();
    EXPECT_EQ(SerialReadByte(), -1);
    EXPECT_GE(MillisecondsSince(start), c.at_least_ms);
    EXPECT_LE(MillisecondsSince(start), c.at_most_ms);
  }
  SerialClose();
}

TEST(ComPort, PurgeDiscardsWhatArrivedAndWasNotRead) {
  ASSERT_EQ(SerialOpen("COM3:9600,N,8,1"), 1);
  SerialPurge();
  for (int value : {10, 20, 30}) ASSERT_TRUE(SerialWriteByte(value));
  ASSERT_TRUE(AwaitWaiting(3));
  SerialPurge();
  EXPECT_EQ(SerialBytesWaiting(), 0u);
  ASSERT_TRUE(SerialSetTimeouts(2));
  EXPECT_EQ(SerialReadByte(), -1);
  // The port goes on after a purge.
  ASSERT_TRUE(SerialWriteByte(41));
  ASSERT_TRUE(SerialSetTimeouts(300));
  EXPECT_EQ(SerialReadByte(), 42);
  SerialClose();
}

TEST(ComPort, APortWithNoDeviceIsNoPort) {
  EXPECT_EQ(SerialOpen("COM9:9600,N,8,1"), 0);
  EXPECT_EQ(SerialHandle, kInvalidSerialHandle);
  EXPECT_FALSE(SerialWriteByte(1));
  EXPECT_EQ(SerialReadByte(), -1);
  EXPECT_EQ(SerialBytesWaiting(), 0u);
}

}  // namespace
}  // namespace pelorin::serial
