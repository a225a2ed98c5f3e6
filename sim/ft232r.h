// The board's USB adapter chip, an FT232R, in its bit-bang modes.
//
// Owns the chip's bit mode, direction mask, output latch, baud rate and the
// captures of synchronous bit-bang that have not been read yet. The virtual
// board (virtual_board.h) calls it for every adapter call, gives written bytes
// their pin times and passes the chip's outputs on to the board's lines.
// Pure: no files, no clocks, no sleeping; the chip's state outlives a close of
// the adapter, as on the chip.
#ifndef PELORIN_SIM_FT232R_H_
#define PELORIN_SIM_FT232R_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "usb/d2xx.h"

namespace pelorin::sim {

// The levels the chip drives: bit i of `levels` is pin Di, meaningful where
// bit i of `driven` is set. Outside bit-bang mode nothing is driven.
struct AdapterOutputs {
  std::uint8_t driven = 0;
  std::uint8_t levels = 0;
  bool operator==(const AdapterOutputs&) const = default;
};

// What the chip's eight data pins are wired to.
class PinPeer {
 public:
  virtual ~PinPeer() = default;
  // The chip's outputs changed at pin time `t_us` (microseconds).
  virtual void OutputsChanged(double t_us, AdapterOutputs outputs) = 0;
  // The levels of all eight pins as the board holds them where the chip does
  // not drive.
  virtual std::uint8_t InputLevels() const = 0;
};

// FT232R data sheet: baud rates from 183 (3 MBd / 16384) up to 3 MBd.
inline constexpr std::uint32_t kMinBaudRate = 183;
inline constexpr std::uint32_t kMaxBaudRate = 3000000;
// In bit-bang mode a byte goes onto the pins every 1 / (16 x baud rate) s
// (FTDI AN232R-01, "Bit Bang Modes for the FT232R and FT245R": the bit-bang
// clock is 16 times the baud rate): 153,600 bytes/s at 9600.
inline constexpr double kBitBangBytesPerBaud = 16.0;
// But the chip is a USB full-speed device: a 1 ms frame carries at most 19
// bulk packets of 64 bytes (USB 2.0, Table 5-9, "Full-speed Bulk Transaction
// Limits"), so however high the rate, the bytes written in frame k of a
// write go out from k ms after its start, and at most 1,216,000 bytes a
// second reach the pins.
inline constexpr double kUsbFrameUs = 1000.0;
inline constexpr int kBulkPacketsPerFrame = 19;
inline constexpr int kBulkPacketBytes = 64;
// Every packet the chip sends to the host starts with its two modem-status
// bytes (FTDI AN232B-04, "Data Throughput, Latency and Handshaking").
inline constexpr int kModemStatusBytes = 2;
// The captures one packet to the host carries. The chip sends a packet as
// soon as it holds that many; fewer wait until its latency timer runs out,
// the timer restarting with every packet sent (AN232B-04, same section).
inline constexpr int kCapturesPerPacket = kBulkPacketBytes - kModemStatusBytes;  // 62
// The bytes a write gets to the chip in one frame when each of them brings a
// byte back in the same frame's packets, as in synchronous bit-bang: the
// best split of the 19 packets between the two directions.
constexpr int EchoedBytesPerFrame() {
  int best = 0;
  for (int out = 1; out < kBulkPacketsPerFrame; ++out) {
    const int sent = out * kBulkPacketBytes;
    const int returned = (kBulkPacketsPerFrame - out) * (kBulkPacketBytes - kModemStatusBytes);
    best = std::max(best, std::min(sent, returned));
  }
  return best;
}
inline constexpr int kAsyncBytesPerFrame = kBulkPacketsPerFrame * kBulkPacketBytes;  // 1216
inline constexpr int kSyncBytesPerFrame = EchoedBytesPerFrame();                     // 576
// The chip's buffer for bytes on their way from USB to its serial line
// (FT232R data sheet, "FIFO TX Buffer": 256 bytes).
inline constexpr std::size_t kTxFifoBytes = 256;
// Outside bit-bang mode written bytes leave as serial characters, 8N1.
inline constexpr double kSerialBitsPerByte = 10.0;
// The chip's baud rate after power-up.
inline constexpr std::uint32_t kPowerUpBaudRate = 9600;

class Ft232r {
 public:
  // Reset (0), asynchronous (1) and synchronous (4) bit-bang.
  static bool SupportsMode(std::uint8_t mode);

  std::uint8_t mode() const { return mode_; }
  std::uint32_t baud_rate() const { return baud_rate_; }
  AdapterOutputs outputs() const;
  // The levels of the eight pins: the driven ones as the chip drives them,
  // the others from `inputs`.
  std::uint8_t Pins(std::uint8_t inputs) const;

  // An unsupported mode is FT_INVALID_PARAMETER. The outputs change at `t_us`.
  usb::FT_STATUS SetBitMode(std::uint8_t mask, std::uint8_t mode, double t_us, PinPeer& peer);
  // FT_INVALID_BAUD_RATE outside kMinBaudRate..kMaxBaudRate.
  usb::FT_STATUS SetBaudRate(std::uint32_t rate);
  // The pace of written bytes in the current mode and rate, within a frame.
  double BytesPerSecond() const;
  // Line images a baud in bit-bang mode: kBitBangBytesPerBaud unless a
  // board option says otherwise (reports of the chip differ: 8, 16, 20, 32).
  void SetBytesPerBaud(double bytes_per_baud) { bytes_per_baud_ = bytes_per_baud; }
  // The most bytes of a write that reach the chip in one USB frame.
  int BytesPerFrame() const;

  // Puts `n` bytes out, byte i at pin time t0_us + i / BytesPerSecond(), but
  // not before its USB frame has brought it (see kUsbFrameUs), and returns
  // the pin time at which the write is over. In synchronous mode one capture
  // per byte is queued for Read.
  double Write(const std::uint8_t* data, std::uint32_t n, double t0_us, PinPeer& peer);
  // When byte `i` of a write that starts at `t0_us` goes onto the pins (in
  // synchronous mode its capture is taken then), in the current mode and
  // rate.
  double ByteTimeUs(std::uint32_t i, double t0_us) const;
  // Moves up to `n` queued captures into `data`; returns how many.
  std::uint32_t Read(std::uint8_t* data, std::uint32_t n);
  void DropCaptures() { captures_.clear(); }

  // The chip lost its power (the adapter was pulled): back to its power-up
  // state, nothing driven.
  void PowerOff(double t_us, PinPeer& peer);

 private:
  std::uint8_t mode_ = usb::FT_BITMODE_RESET;
  std::uint8_t mask_ = 0;
  // The output latch starts low; it is kept across bit-mode changes and is
  // only changed by written bytes.
  std::uint8_t latch_ = 0;
  std::uint32_t baud_rate_ = kPowerUpBaudRate;
  double bytes_per_baud_ = kBitBangBytesPerBaud;
  std::deque<std::uint8_t> captures_;
};

}  // namespace pelorin::sim

#endif  // PELORIN_SIM_FT232R_H_
