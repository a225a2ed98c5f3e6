#include "sim/uart_wire.h"

#include <algorithm>
#include <cmath>

namespace pelorin::sim {
namespace {

// Where the receiver samples bit k (0 the start bit, 9 the stop bit) after
// the falling edge it took for a start bit: in the middle of the bit.
constexpr double kSampleAt = 0.5;
constexpr int kStopBit = kUartFrameBits - 1;

}  // namespace

void UartWire::Send(std::uint8_t value, double t_s, double baud) {
  if (baud <= 0) return;
  const Frame frame = {std::max(t_s, free_at_s_), 1.0 / baud, value};
  free_at_s_ = frame.end_s();
  frames_.push_back(frame);
}

bool UartWire::High(double t_s) const {
  for (const Frame& frame : frames_) {
    if (t_s < frame.start_s) return true;  // idle before it
    if (t_s >= frame.end_s()) continue;
    const int bit = static_cast<int>(std::floor((t_s - frame.start_s) / frame.bit_s));
    if (bit <= 0) return false;  // start bit
    if (bit >= kStopBit) return true;
    return (frame.value >> (bit - 1) & 1) != 0;
  }
  return true;
}

double UartWire::FirstLow(double from_s) const {
  for (const Frame& frame : frames_) {
    if (frame.end_s() <= from_s) continue;
    // The low stretches of this frame: the start bit and each 0 data bit.
    for (int bit = 0; bit < kStopBit; ++bit) {
      const bool low = bit == 0 || (frame.value >> (bit - 1) & 1) == 0;
      const double begin = frame.start_s + bit * frame.bit_s;
      const double end = begin + frame.bit_s;
      if (low && end > from_s) return std::max(begin, from_s);
    }
  }
  return -1;
}

std::vector<WireByte> UartWire::Receive(double now_s, double baud) {
  std::vector<WireByte> bytes;
  const double bit_s = baud > 0 ? 1.0 / baud : 0;
  // A receiver at no rate reads nothing: what was on the wire is gone.
  if (baud <= 0) listen_from_s_ = std::max(listen_from_s_, now_s);
  while (baud > 0) {
    const double edge = FirstLow(listen_from_s_);
    if (edge < 0) {
      listen_from_s_ = std::max(listen_from_s_, now_s);
      break;
    }
    const double stop_at = edge + (kStopBit + kSampleAt) * bit_s;
    if (stop_at > now_s) {
      listen_from_s_ = edge;  // a frame still being sampled
      break;
    }
    if (High(edge + kSampleAt * bit_s)) {
      // Low for less than half a bit: a glitch, not a start bit.
      listen_from_s_ = edge + kSampleAt * bit_s;
      continue;
    }
    std::uint8_t value = 0;
    for (int bit = 1; bit < kStopBit; ++bit) {
      if (High(edge + (bit + kSampleAt) * bit_s))
        value |= static_cast<std::uint8_t>(1 << (bit - 1));
    }
    // A low stop bit is a framing error; the byte is taken all the same, as
    // a raw port passes it on.
    bytes.push_back({value, stop_at});
    listen_from_s_ = stop_at;
  }
  while (!frames_.empty() && frames_.front().end_s() <= listen_from_s_) frames_.pop_front();
  return bytes;
}

std::size_t UartWire::Waiting(double now_s) const {
  std::size_t waiting = 0;
  for (auto frame = frames_.rbegin(); frame != frames_.rend() && frame->start_s > now_s; ++frame) {
    ++waiting;
  }
  return waiting;
}

void UartWire::Clear() {
  frames_.clear();
  free_at_s_ = 0;
  listen_from_s_ = 0;
}

}  // namespace pelorin::sim
