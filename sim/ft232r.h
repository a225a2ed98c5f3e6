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
  // The pace of written bytes in the current mode and rate.
  double BytesPerSecond() const;

  // Puts `n` bytes out, byte i at pin time t0_us + i / BytesPerSecond(), and
  // returns the pin time at which the write is over. In synchronous mode one
  // capture per byte is queued for Read.
  double Write(const std::uint8_t* data, std::uint32_t n, double t0_us, PinPeer& peer);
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
  std::deque<std::uint8_t> captures_;
};

}  // namespace pelorin::sim

#endif  // PELORIN_SIM_FT232R_H_
