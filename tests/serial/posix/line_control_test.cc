#include "serial/posix/line_control.h"

#include <gtest/gtest.h>

namespace pelorin::serial {
namespace {

// A record as a terminal starts: canonical input with echo and signals,
// CR/NL translation, output processing, XON/XOFF and hardware handshake on,
// 38400 baud, 7 data bits, even parity checked, 2 stop bits.
termios CookedRecord() {
  termios record{};
  record.c_iflag = ICRNL | IXON | IXOFF | IXANY | INPCK | ISTRIP | BRKINT | IGNCR | INLCR;
  record.c_oflag = OPOST | ONLCR;
  record.c_cflag = CS7 | PARENB | CSTOPB | CRTSCTS | HUPCL;
  record.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
  record.c_cc[VMIN] = 1;
  record.c_cc[VTIME] = 5;
  cfsetispeed(&record, B38400);
  cfsetospeed(&record, B38400);
  return record;
}

TEST(ApplyLineControl, MakesEveryPortRawWithoutFlowControl) {
  termios record = CookedRecord();
  EXPECT_TRUE(ApplyLineControl(LineSettings{}, &record));
  EXPECT_EQ(record.c_iflag &
                (ICRNL | IXON | IXOFF | IXANY | INPCK | ISTRIP | BRKINT | IGNCR | INLCR | PARMRK),
            0u);
  EXPECT_EQ(record.c_oflag & OPOST, 0u);
  EXPECT_EQ(record.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
  EXPECT_EQ(record.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(record.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
  EXPECT_EQ(record.c_cc[VMIN], 0);
  EXPECT_EQ(record.c_cc[VTIME], 0);
  // Nothing was given: the frame and the rate stay as they were.
  EXPECT_EQ(record.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB), CS7 | PARENB | CSTOPB);
  EXPECT_EQ(cfgetospeed(&record), B38400);
}

TEST(ApplyLineControl, SetsTheGivenFrameAndRate) {
  struct Case {
    LineSettings settings;
    tcflag_t frame;  // CSIZE, PARENB, PARODD, CMSPAR, CSTOPB
    speed_t speed;
  } cases[] = {
      {{9600, Parity::kNone, 8, 1}, CS8, B9600},
      {{115200, Parity::kOdd, 8, 2}, CS8 | PARENB | PARODD | CSTOPB, B115200},
      {{300, Parity::kEven, 5, 1}, CS5 | PARENB, B300},
      {{1200, Parity::kMark, 6, 1}, CS6 | PARENB | PARODD | CMSPAR, B1200},
      {{4800, Parity::kSpace, 8, 1}, CS8 | PARENB | CMSPAR, B4800},
      {{19200, {}, {}, {}}, CS7 | PARENB | CSTOPB, B19200},
      {{{}, Parity::kNone, {}, 1}, CS7, B38400},
  };
  for (const Case& c : cases) {
    termios record = CookedRecord();
    EXPECT_TRUE(ApplyLineControl(c.settings, &record));
    EXPECT_EQ(record.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), c.frame);
    EXPECT_EQ(cfgetospeed(&record), c.speed);
    EXPECT_EQ(cfgetispeed(&record), c.speed);
  }
}

TEST(ApplyLineControl, ARateTheDriverCannotSetKeepsTheRateAndAppliesTheRest) {
  for (std::uint32_t rate : {0u, 19u, 9601u, 250000u}) {
    termios record = CookedRecord();
    EXPECT_FALSE(ApplyLineControl({rate, Parity::kNone, 8, 1}, &record)) << rate;
    EXPECT_EQ(cfgetospeed(&record), B38400);
    EXPECT_EQ(record.c_cflag & (CSIZE | PARENB | CSTOPB), CS8);
    EXPECT_EQ(record.c_lflag & ECHO, 0u);
  }
}

TEST(BaudRateForSpeed, ReadsBackEveryRateOfTheBaudListAndNoneForHangUp) {
  for (std::uint32_t rate : {300u, 600u, 1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 115200u}) {
    const std::optional<speed_t> speed = SpeedForBaudRate(rate);
    ASSERT_TRUE(speed) << rate;
    EXPECT_EQ(BaudRateForSpeed(*speed), std::optional<std::uint32_t>(rate));
  }
  EXPECT_EQ(BaudRateForSpeed(B0), std::nullopt);
}

TEST(DeviceTookLineControl, NoticesWhatTheDriverDropped) {
  termios wanted = CookedRecord();
  ApplyLineControl({9600, Parity::kEven, 7, 1}, &wanted);
  EXPECT_TRUE(DeviceTookLineControl(wanted, wanted));

  termios other_bits = wanted;  // the modem-line hang-up on close is not the port's business
  other_bits.c_cflag ^= HUPCL;
  EXPECT_TRUE(DeviceTookLineControl(wanted, other_bits));

  termios eight_bits_no_parity = wanted;  // what a pseudo-terminal keeps
  eight_bits_no_parity.c_cflag = (wanted.c_cflag & ~(CSIZE | PARENB)) | CS8;
  EXPECT_FALSE(DeviceTookLineControl(wanted, eight_bits_no_parity));

  termios other_rate = wanted;
  cfsetospeed(&other_rate, B4800);
  EXPECT_FALSE(DeviceTookLineControl(wanted, other_rate));

  termios echoing = wanted;
  echoing.c_lflag |= ECHO;
  EXPECT_FALSE(DeviceTookLineControl(wanted, echoing));
}

}  // namespace
}  // namespace pelorin::serial
