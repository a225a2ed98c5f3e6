// The board's microcontroller running its program: an ATmega1284P core of
// simavr, with UART0 reached byte by byte.
//
// Owns one simavr core (flash, EEPROM, registers, SRAM, peripherals) and the board
// time since its last restart. Called only from the thread of the running
// board (firmware_runner.h), which paces it and wires UART0 to the board's
// serial line; this module keeps no time of its own, never sleeps, never
// prints and never touches the board's files.
//
// simavr 1.6 leaves the interrupt lines it allocates in avr_init behind in
// avr_terminate (their names, hooks and arrays), so a core once made is kept
// for the life of the process and reused by the next AvrCore.
//
// simavr 1.6 also times every UART frame with a parity bit, parity on or off
// (avr_uart.c, avr_uart_baud_write), so its UART0 would take and give 8N1
// bytes at 10/11 of their rate and drop what a full-rate line brings. The
// core sets UART0's frame time from the program's UART registers instead, at
// the start of every run.
#ifndef PELORIN_SIM_AVR_CORE_H_
#define PELORIN_SIM_AVR_CORE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct avr_t;  // simavr's core, interrupt lines and UART
struct avr_irq_t;
struct avr_uart_t;

namespace pelorin::sim {

// UART0's rate: the CPU clock over 16 (8 with U2X0) times UBRR0 + 1 (data
// sheet 8272E, "Internal Clock Generation - The Baud Rate Generator").
double UartBaudRate(double cpu_hz, std::uint16_t ubrr, bool double_speed);

class AvrCore {
 public:
  // A byte the program wrote to UDR0, at board time `t_s`, leaving at `baud`.
  using TxSink = std::function<void(std::uint8_t value, double t_s, double baud)>;

  // Null with `*error` when simavr cannot make the core.
  static std::unique_ptr<AvrCore> Make(std::string* error);
  ~AvrCore();
  AvrCore(const AvrCore&) = delete;
  AvrCore& operator=(const AvrCore&) = delete;

  // Loads `flash` (the board's 131,072 bytes) and `eeprom` (its 4,096; an
  // empty one leaves the EEPROM erased) and restarts the program from
  // address 0 at `cpu_hz`, as after a reset; board time starts again at 0.
  void Restart(const std::vector<std::uint8_t>& flash, const std::vector<std::uint8_t>& eeprom,
               double cpu_hz);
  void Restart(const std::vector<std::uint8_t>& flash, double cpu_hz) {
    Restart(flash, {}, cpu_hz);
  }
  void SetTxSink(TxSink sink) { tx_sink_ = std::move(sink); }

  // Runs the program until board time `until_s` or until it has stopped.
  void RunUntil(double until_s);
  // The program ran off its code or stopped for good (sleep with interrupts
  // off); it stays stopped until the next Restart.
  bool stopped() const;
  double seconds() const;
  // UART0's rate as the program has set it.
  double BaudRate() const;
  // The 4,096 bytes of EEPROM as the program left them.
  std::vector<std::uint8_t> Eeprom() const;
  // `value` has arrived at UART0's receiver.
  void Receive(std::uint8_t value);

 private:
  explicit AvrCore(avr_t* avr);
  static void OnTx(avr_irq_t* irq, std::uint32_t value, void* param);
  // UART0's frame time as the data sheet has it, for simavr's UART.
  void SetUartFrameTime();

  avr_t* avr_;  // one of the process's kept cores, given back on destruction
  avr_irq_t* tx_irq_;
  avr_irq_t* rx_irq_;
  avr_uart_t* uart0_;
  double cpu_hz_ = 0;
  std::uint64_t start_cycle_ = 0;
  TxSink tx_sink_;
};

}  // namespace pelorin::sim

#endif  // PELORIN_SIM_AVR_CORE_H_
