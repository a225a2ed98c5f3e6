// The serial line between two UARTs: bytes pass when the rates agree, and
// are garbled as a real receiver garbles them when they do not.
#include "sim/uart_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelorin::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Values(const std::vector<WireByte>& bytes) {
  Bytes values;
  for (const WireByte& byte : bytes) values.push_back(byte.value);
  return values;
}

TEST(UartWire, ReadsWhatWasSentWhenTheRatesAgreeWithinAFewPercentAndGarblesBeyond) {
  struct Case {
    const char* what;
    double send_baud;
    double receive_baud;
    Bytes sent;
    Bytes read;
  } cases[] = {
      {"same rate", 9600, 9600, {'H', 'i', 0x00, 0xFF, 0x55}, {'H', 'i', 0x00, 0xFF, 0x55}},
      // The board's 16 MHz divider gives 9615 for 9600.
      {"program at 9615, port at 9600", 9615.38, 9600, {'A', 0x80, 0x01}, {'A', 0x80, 0x01}},
      {"receiver 3 % slow", 9600, 9312, {0x00, 0xFF, 0x0F, 0xAA}, {0x00, 0xFF, 0x0F, 0xAA}},
      {"receiver 3 % fast", 9600, 9888, {0x00, 0xFF, 0x0F, 0xAA}, {0x00, 0xFF, 0x0F, 0xAA}},
      // Sent at half the rate: the long start bit is read as bit 0 too.
      {"sent at 4800, read at 9600", 4800, 9600, {0xFF}, {0xFE}},
      // Samples 1.37 bits apart: bits 0..2 read the ones, 3..5 the zeros,
      // 6 and 7 the idle line after the stop bit.
      {"sent at 9600, read at 7000", 9600, 7000, {0x0F}, {0xC7}},
      // One long low frame read as three: two of zeros (stop bit low), then
      // the end of it followed by the idle line.
      {"sent at 4000, read at 9600", 4000, 9600, {0x00}, {0x00, 0x00, 0xFC}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UartWire wire;
    for (std::uint8_t value : c.sent) wire.Send(value, 0.0, c.send_baud);
    EXPECT_EQ(Values(wire.Receive(1.0, c.receive_baud)), c.read);
  }
}

TEST(UartWire, FramesFollowEachOtherAndAByteIsReadOnlyOnceItsStopBitIsSampled) {
  constexpr double kBaud = 10000;  // 1 ms a frame
  UartWire wire;
  wire.Send('a', 0.0, kBaud);
  wire.Send('b', 0.0, kBaud);  // waits for the first frame
  EXPECT_EQ(wire.Receive(0.00094, kBaud), std::vector<WireByte>{});
  EXPECT_EQ(Values(wire.Receive(0.00096, kBaud)), Bytes{'a'});
  const std::vector<WireByte> second = wire.Receive(0.01, kBaud);
  ASSERT_EQ(Values(second), Bytes{'b'});
  EXPECT_NEAR(second[0].t_s, 0.00195, 1e-9);                      // the middle of its stop bit
  EXPECT_EQ(wire.Receive(0.02, kBaud), std::vector<WireByte>{});  // each byte once

  wire.Send('c', 0.025, kBaud);  // after idle time
  EXPECT_EQ(Values(wire.Receive(0.03, kBaud)), Bytes{'c'});
}

TEST(UartWire, AReceiverAtNoRateReadsNothingAndAClearedWireIsIdle) {
  UartWire wire;
  wire.Send('x', 0.0, 9600);
  EXPECT_EQ(wire.Receive(1.0, 0), std::vector<WireByte>{});
  EXPECT_EQ(wire.Receive(2.0, 9600), std::vector<WireByte>{});  // gone, not kept

  wire.Send('y', 3.0, 9600);
  wire.Clear();
  wire.Send('z', 0.0, 9600);                               // time starts again after a clear
  EXPECT_EQ(Values(wire.Receive(5.0, 9600)), Bytes{'z'});  // and 'y' is gone
}

}  // namespace
}  // namespace pelorin::sim
