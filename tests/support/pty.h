// A pseudo-terminal pair standing in for the board's COM port: the tool opens
// the slave through PELORIN_COMn, the test plays the board on the master.
#ifndef PELORIN_TESTS_SUPPORT_PTY_H_
#define PELORIN_TESTS_SUPPORT_PTY_H_

#include <cstdint>
#include <string>
#include <vector>

namespace pelorin::testing {

class PseudoTerminal {
 public:
  // Maps COM`port` to the slave side while the object lives.
  explicit PseudoTerminal(int port);
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& device() const { return device_; }
  // The board sends these bytes to the tool.
  void Send(const std::vector<std::uint8_t>& bytes);
  // Offers the bytes once, without waiting: how many of them the pair took.
  std::size_t Offer(const std::vector<std::uint8_t>& bytes);
  // What the tool sent: up to `most` bytes, waiting at most `wait_ms` for them.
  std::vector<std::uint8_t> Received(std::size_t most, int wait_ms = 2000);
  // The slave's current input speed in bits per second, as the tool set it.
  std::uint32_t BaudRate() const;

 private:
  int master_ = -1;
  int held_ = -1;  // keeps the slave side alive between the tool's opens
  std::string device_;
  std::string variable_;
};

}  // namespace pelorin::testing

#endif  // PELORIN_TESTS_SUPPORT_PTY_H_
