// One direction of the board's serial line: the wire between a UART that
// sends and one that receives, each at its own rate.
//
// Owns the frames on the wire that the receiver may still sample and the
// receiver's place in them. The running board (firmware_runner.h) keeps one
// for each direction between the program's UART0 and the terminal's port.
// A pure model of levels over time: no clocks, no threads, no files.
//
// Frames are 8N1: a low start bit, eight data bits least significant first,
// a high stop bit; the line idles high. The receiver waits for a low level,
// then samples the middle of the start bit, of each data bit and of the stop
// bit at its own rate, as the ATmega1284P's receiver does with its majority
// of three samples around the middle of each bit (data sheet 8272E, USART,
// "Asynchronous Data Recovery"). When the two rates differ by more than a few
// percent the samples drift onto the wrong bits and the bytes read are
// garbled ("Asynchronous Operational Range": about +-4.5 % for 8N1); one
// frame may read as two bytes, or two as one.
#ifndef PELORIN_SIM_UART_WIRE_H_
#define PELORIN_SIM_UART_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace pelorin::sim {

inline constexpr int kUartFrameBits = 10;  // start, 8 data, stop

struct WireByte {
  std::uint8_t value;
  double t_s;  // when the receiver sampled its stop bit
  bool operator==(const WireByte&) const = default;
};

class UartWire {
 public:
  // The sender puts `value` on the wire at `t_s` (seconds), or once the frame
  // before it is out, at `baud` bits per second.
  void Send(std::uint8_t value, double t_s, double baud);
  // The bytes a receiver at `baud` has read by `now_s`, in order; each byte
  // is returned once. Every frame that starts before `now_s` must have been
  // sent by then. A receiver at no rate (0) reads nothing.
  std::vector<WireByte> Receive(double now_s, double baud);
  // How many frames sent so far start after `now_s`: those still waiting in
  // the sender's buffer.
  std::size_t Waiting(double now_s) const;
  // An idle wire: frames and the receiver's place are forgotten.
  void Clear();

 private:
  struct Frame {
    double start_s;
    double bit_s;
    std::uint8_t value;
    double end_s() const { return start_s + kUartFrameBits * bit_s; }
  };
  bool High(double t_s) const;
  // The first time at or after `from_s` at which the wire is low, or a
  // negative value when no frame sent so far is low then.
  double FirstLow(double from_s) const;

  std::deque<Frame> frames_;
  double free_at_s_ = 0;      // the sender may start its next frame here
  double listen_from_s_ = 0;  // the receiver looks for a start bit from here
};

}  // namespace pelorin::sim

#endif  // PELORIN_SIM_UART_WIRE_H_
