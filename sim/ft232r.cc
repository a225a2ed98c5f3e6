#include "sim/ft232r.h"

namespace pelorin::sim {
namespace {

bool IsBitBang(std::uint8_t mode) {
  return mode == usb::FT_BITMODE_ASYNC_BITBANG || mode == usb::FT_BITMODE_SYNC_BITBANG;
}

}  // namespace

bool Ft232r::SupportsMode(std::uint8_t mode) {
  return mode == usb::FT_BITMODE_RESET || IsBitBang(mode);
}

AdapterOutputs Ft232r::outputs() const {
  if (!IsBitBang(mode_)) return {};
  return {mask_, static_cast<std::uint8_t>(latch_ & mask_)};
}

std::uint8_t Ft232r::Pins(std::uint8_t inputs) const {
  AdapterOutputs out = outputs();
  return static_cast<std::uint8_t>((out.levels & out.driven) | (inputs & ~out.driven));
}

usb::FT_STATUS Ft232r::SetBitMode(std::uint8_t mask, std::uint8_t mode, double t_us,
                                  PinPeer& peer) {
  if (!SupportsMode(mode)) return usb::FT_INVALID_PARAMETER;
  AdapterOutputs before = outputs();
  mode_ = mode;
  mask_ = mask;
  if (outputs() != before) peer.OutputsChanged(t_us, outputs());
  return usb::FT_OK;
}

usb::FT_STATUS Ft232r::SetBaudRate(std::uint32_t rate) {
  if (rate < kMinBaudRate || rate > kMaxBaudRate) return usb::FT_INVALID_BAUD_RATE;
  baud_rate_ = rate;
  return usb::FT_OK;
}

double Ft232r::BytesPerSecond() const {
  if (IsBitBang(mode_)) return bytes_per_baud_ * baud_rate_;
  return baud_rate_ / kSerialBitsPerByte;
}

int Ft232r::BytesPerFrame() const {
  return mode_ == usb::FT_BITMODE_SYNC_BITBANG ? kSyncBytesPerFrame : kAsyncBytesPerFrame;
}

double Ft232r::ByteTimeUs(std::uint32_t i, double t0_us) const {
  // At the pace of the rate, or, when the rate is faster than the frames
  // bring the bytes, each frame's bytes at that pace from the frame's start.
  const double us_per_byte = 1e6 / BytesPerSecond();
  const std::uint32_t frame = i / static_cast<std::uint32_t>(BytesPerFrame());
  const std::uint32_t in_frame = i % static_cast<std::uint32_t>(BytesPerFrame());
  return t0_us + std::max(i * us_per_byte, frame * kUsbFrameUs + in_frame * us_per_byte);
}

double Ft232r::Write(const std::uint8_t* data, std::uint32_t n, double t0_us, PinPeer& peer) {
  if (n == 0) return t0_us;
  const double end_us = ByteTimeUs(n - 1, t0_us) + 1e6 / BytesPerSecond();
  if (!IsBitBang(mode_)) return end_us;  // serial characters, not pin levels
  const bool sync = mode_ == usb::FT_BITMODE_SYNC_BITBANG;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double t = ByteTimeUs(i, t0_us);
    // Synchronous bit-bang reads the pins first and then puts the byte out,
    // so a capture is one byte behind the output: capture k shows the levels
    // from before byte k (FTDI AN232R-01, section "Synchronous Bit Bang
    // Mode": pins at 0xFF, send 0x55, 0xAA, read back 0xFF, 0x55).
    if (sync) captures_.push_back(Pins(peer.InputLevels()));
    AdapterOutputs before = outputs();
    latch_ = data[i];
    if (outputs() != before) peer.OutputsChanged(t, outputs());
  }
  return end_us;
}

std::uint32_t Ft232r::Read(std::uint8_t* data, std::uint32_t n) {
  std::uint32_t count = 0;
  while (count < n && !captures_.empty()) {
    data[count++] = captures_.front();
    captures_.pop_front();
  }
  return count;
}

void Ft232r::PowerOff(double t_us, PinPeer& peer) {
  AdapterOutputs before = outputs();
  const double bytes_per_baud = bytes_per_baud_;
  *this = Ft232r();
  bytes_per_baud_ = bytes_per_baud;  // the chip's, not a setting
  if (outputs() != before) peer.OutputsChanged(t_us, outputs());
}

}  // namespace pelorin::sim
