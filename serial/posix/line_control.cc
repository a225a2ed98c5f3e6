#include "serial/posix/line_control.h"

#include <algorithm>
#include <iterator>

namespace pelorin::serial {
namespace {

struct RateSpeed {
  std::uint32_t baud_rate;
  speed_t speed;
};

// The rates termios can set; those above 38400 are not in POSIX itself.
constexpr RateSpeed kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
#endif
#ifdef B4000000
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
#endif
};

#ifdef CMSPAR
constexpr tcflag_t kStickParity = CMSPAR;  // mark and space parity
#else
constexpr tcflag_t kStickParity = 0;
#endif
constexpr tcflag_t kParityFlags = PARENB | PARODD | kStickParity;
// The character frame: data bits, parity and stop bits.
constexpr tcflag_t kFrameFlags = CSIZE | kParityFlags | CSTOPB;

tcflag_t DataBitsFlag(int bits) {
  switch (bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
  }
  return CS8;
}

tcflag_t ParityFlags(Parity parity) {
  switch (parity) {
    case Parity::kNone:
      return 0;
    case Parity::kOdd:
      return PARENB | PARODD;
    case Parity::kEven:
      return PARENB;
    case Parity::kMark:
      return PARENB | PARODD | kStickParity;
    case Parity::kSpace:
      return PARENB | kStickParity;
  }
  return 0;
}

}  // namespace

std::optional<speed_t> SpeedForBaudRate(std::uint32_t baud_rate) {
  const auto* found =
      std::find_if(std::begin(kRates), std::end(kRates),
                   [baud_rate](const RateSpeed& r) { return r.baud_rate == baud_rate; });
  if (found == std::end(kRates)) return std::nullopt;
  return found->speed;
}

std::optional<std::uint32_t> BaudRateForSpeed(speed_t speed) {
  const auto* found = std::find_if(std::begin(kRates), std::end(kRates),
                                   [speed](const RateSpeed& r) { return r.speed == speed; });
  if (found == std::end(kRates)) return std::nullopt;
  return found->baud_rate;
}

bool ApplyLineControl(const LineSettings& settings, termios* record) {
  // cfmakeraw forces 8 data bits and no parity; the port keeps its own frame
  // unless the settings say otherwise.
  const tcflag_t frame = record->c_cflag & kFrameFlags;
  // Raw bytes both ways (cfmakeraw), and beyond it: no XON/XOFF in either
  // direction, no hardware handshake, modem lines ignored, receiver on.
  cfmakeraw(record);
  record->c_iflag &= ~(IXOFF | IXANY | INPCK);
  record->c_cflag = (record->c_cflag & ~(kFrameFlags | CRTSCTS)) | frame | CLOCAL | CREAD;
  record->c_cc[VMIN] = 0;
  record->c_cc[VTIME] = 0;

  if (settings.data_bits) {
    record->c_cflag = (record->c_cflag & ~CSIZE) | DataBitsFlag(*settings.data_bits);
  }
  if (settings.parity) {
    record->c_cflag = (record->c_cflag & ~kParityFlags) | ParityFlags(*settings.parity);
  }
  if (settings.stop_bits) {
    record->c_cflag = (record->c_cflag & ~CSTOPB) | (*settings.stop_bits == 2 ? CSTOPB : 0);
  }
  if (!settings.baud_rate) return true;
  const std::optional<speed_t> speed = SpeedForBaudRate(*settings.baud_rate);
  if (!speed) return false;
  cfsetispeed(record, *speed);
  cfsetospeed(record, *speed);
  return true;
}

bool DeviceTookLineControl(const termios& wanted, const termios& applied) {
  constexpr tcflag_t kCompared = kFrameFlags | CRTSCTS | CLOCAL | CREAD;
  return cfgetispeed(&wanted) == cfgetispeed(&applied) &&
         cfgetospeed(&wanted) == cfgetospeed(&applied) &&
         (wanted.c_cflag & kCompared) == (applied.c_cflag & kCompared) &&
         wanted.c_iflag == applied.c_iflag && wanted.c_oflag == applied.c_oflag &&
         wanted.c_lflag == applied.c_lflag && wanted.c_cc[VMIN] == applied.c_cc[VMIN] &&
         wanted.c_cc[VTIME] == applied.c_cc[VTIME];
}

}  // namespace pelorin::serial
