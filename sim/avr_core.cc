#include "sim/avr_core.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <simavr/avr_eeprom.h>
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_io.h>
#include <simavr/sim_irq.h>
}

namespace pelorin::sim {
namespace {

constexpr const char* kMcuName = "atmega1284p";
constexpr std::size_t kEepromBytes = 4096;  // the ATmega1284P's EEPROM
constexpr char kUart0 = '0';
// UART0's registers in data space and the double-speed bit (data sheet
// 8272E, "Register Summary" and "UCSRnA").
constexpr std::uint16_t kUcsr0a = 0xC0;
constexpr std::uint8_t kU2x0 = 0x02;
constexpr std::uint16_t kUbrr0l = 0xC4;
constexpr std::uint16_t kUbrr0h = 0xC5;
constexpr std::uint16_t kUbrrHighMask = 0x0F;  // UBRRn is 12 bits
// The frame format ("UCSRnB", "UCSRnC", "Frame Formats"): a start bit, five
// to nine data bits, a parity bit when UPMn1 is set, one or two stop bits.
constexpr std::uint16_t kUcsr0b = 0xC1;
constexpr std::uint16_t kUcsr0c = 0xC2;
constexpr std::uint8_t kUcsz02 = 0x04;  // in UCSR0B
constexpr std::uint8_t kUpm01 = 0x20;   // in UCSR0C
constexpr std::uint8_t kUsbs0 = 0x08;
constexpr std::uint8_t kUcsz0Mask = 0x06;
constexpr int kDataBits[8] = {5, 6, 7, 8, 8, 8, 8, 9};  // UCSZ02..0; 100..110 reserved

// The kept cores: simavr cannot free a core whole (see the header).
struct KeptCores {
  std::mutex mutex;
  std::vector<avr_t*> idle;
};
KeptCores& Kept() {
  static KeptCores* kept = new KeptCores;  // never destroyed, like the cores
  return *kept;
}

// simavr's messages go to standard output or error unless a logger takes them.
void Silent(avr_t*, const int, const char*, va_list) {}
// The default sleep would wait in real time; the running board paces itself.
void NoSleep(avr_t*, avr_cycle_count_t) {}

// simavr 1.6 stops the core on a data write above RAMEND (a program whose
// stack ran away, or one that runs data as code) but still stores the byte at
// that address, past the end of its data space. Data addresses are 16 bits
// wide, so a data space of 64 KiB keeps every such store inside the core.
constexpr std::size_t kDataSpaceBytes = 0x10000;

bool WidenDataSpace(avr_t* avr) {
  const std::size_t used = static_cast<std::size_t>(avr->ramend) + 1;
  void* wide = std::realloc(avr->data, kDataSpaceBytes);  // simavr allocates it with malloc
  if (wide == nullptr) return false;
  avr->data = static_cast<std::uint8_t*>(wide);
  std::memset(avr->data + used, 0, kDataSpaceBytes - used);
  return true;
}

avr_t* TakeCore() {
  KeptCores& kept = Kept();
  std::lock_guard<std::mutex> lock(kept.mutex);
  if (!kept.idle.empty()) {
    avr_t* avr = kept.idle.back();
    kept.idle.pop_back();
    return avr;
  }
  avr_global_logger_set(Silent);
  avr_t* avr = avr_make_mcu_by_name(kMcuName);
  if (avr == nullptr) return nullptr;
  avr_init(avr);
  if (!WidenDataSpace(avr)) return nullptr;
  avr->sleep = NoSleep;
  // No line printing on the console and no short sleeps while the program
  // polls its status register.
  std::uint32_t flags = 0;
  avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS(kUart0), &flags);
  return avr;
}

avr_uart_t* FindUart0(avr_t* avr) {
  for (avr_io_t* io = avr->io_port; io != nullptr; io = io->next) {
    if (std::strcmp(io->kind, "uart") != 0) continue;
    auto* uart = reinterpret_cast<avr_uart_t*>(io);  // an avr_io_t leads avr_uart_t
    if (uart->name == kUart0) return uart;
  }
  return nullptr;
}

void GiveBack(avr_t* avr) {
  KeptCores& kept = Kept();
  std::lock_guard<std::mutex> lock(kept.mutex);
  kept.idle.push_back(avr);
}

}  // namespace

double UartBaudRate(double cpu_hz, std::uint16_t ubrr, bool double_speed) {
  return cpu_hz / ((double_speed ? 8.0 : 16.0) * (ubrr + 1.0));
}

std::unique_ptr<AvrCore> AvrCore::Make(std::string* error) {
  avr_t* avr = TakeCore();
  if (avr == nullptr) {
    *error = std::string("virtual board: simavr has no ") + kMcuName + " core";
    return nullptr;
  }
  return std::unique_ptr<AvrCore>(new AvrCore(avr));
}

AvrCore::AvrCore(avr_t* avr)
    : avr_(avr),
      tx_irq_(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ(kUart0), UART_IRQ_OUTPUT)),
      rx_irq_(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ(kUart0), UART_IRQ_INPUT)),
      uart0_(FindUart0(avr)) {
  avr_irq_register_notify(tx_irq_, OnTx, this);
}

AvrCore::~AvrCore() {
  avr_irq_unregister_notify(tx_irq_, OnTx, this);
  GiveBack(avr_);
}

void AvrCore::Restart(const std::vector<std::uint8_t>& flash,
                      const std::vector<std::uint8_t>& eeprom, double cpu_hz) {
  const std::size_t size = std::min<std::size_t>(flash.size(), avr_->flashend + 1);
  std::copy_n(flash.begin(), size, avr_->flash);
  std::fill(avr_->flash + size, avr_->flash + avr_->flashend + 1, 0xFF);
  cpu_hz_ = cpu_hz;
  avr_->frequency = static_cast<std::uint32_t>(cpu_hz);
  avr_reset(avr_);
  // The EEPROM as the chip holds it: simavr copies it into the core's own
  // (avr_eeprom.c, AVR_IOCTL_EEPROM_SET), erased beyond what is given.
  std::vector<std::uint8_t> contents(kEepromBytes, 0xFF);
  std::copy_n(eeprom.begin(), std::min(eeprom.size(), contents.size()), contents.begin());
  avr_eeprom_desc_t desc = {contents.data(), 0, static_cast<std::uint32_t>(contents.size())};
  avr_ioctl(avr_, AVR_IOCTL_EEPROM_SET, &desc);
  start_cycle_ = avr_->cycle;
}

void AvrCore::SetUartFrameTime() {
  if (uart0_ == nullptr) return;
  const std::uint8_t* data = avr_->data;
  const int ubrr = (data[kUbrr0h] & kUbrrHighMask) << 8 | data[kUbrr0l];
  const int cycles_per_bit = (ubrr + 1) * ((data[kUcsr0a] & kU2x0) != 0 ? 8 : 16);
  const int data_bits =
      kDataBits[(data[kUcsr0c] & kUcsz0Mask) >> 1 | ((data[kUcsr0b] & kUcsz02) != 0 ? 4 : 0)];
  const int bits = 1 + data_bits + ((data[kUcsr0c] & kUpm01) != 0 ? 1 : 0) +
                   ((data[kUcsr0c] & kUsbs0) != 0 ? 2 : 1);
  uart0_->cycles_per_byte = static_cast<avr_cycle_count_t>(cycles_per_bit) * bits;
}

void AvrCore::RunUntil(double until_s) {
  if (cpu_hz_ <= 0) return;
  SetUartFrameTime();
  const auto until = start_cycle_ + static_cast<avr_cycle_count_t>(until_s * cpu_hz_);
  while (avr_->cycle < until && !stopped()) avr_run(avr_);
}

bool AvrCore::stopped() const {
  return avr_->state == cpu_Done || avr_->state == cpu_Crashed;
}

double AvrCore::seconds() const {
  if (cpu_hz_ <= 0) return 0;
  return static_cast<double>(avr_->cycle - start_cycle_) / cpu_hz_;
}

double AvrCore::BaudRate() const {
  const auto ubrr =
      static_cast<std::uint16_t>((avr_->data[kUbrr0h] & kUbrrHighMask) << 8 | avr_->data[kUbrr0l]);
  return UartBaudRate(cpu_hz_, ubrr, (avr_->data[kUcsr0a] & kU2x0) != 0);
}

std::vector<std::uint8_t> AvrCore::Eeprom() const {
  // AVR_IOCTL_EEPROM_GET copies the core's EEPROM into the buffer it is given.
  std::vector<std::uint8_t> contents(kEepromBytes, 0xFF);
  avr_eeprom_desc_t desc = {contents.data(), 0, static_cast<std::uint32_t>(contents.size())};
  avr_ioctl(avr_, AVR_IOCTL_EEPROM_GET, &desc);
  return contents;
}

void AvrCore::Receive(std::uint8_t value) {
  avr_raise_irq(rx_irq_, value);
}

void AvrCore::OnTx(avr_irq_t*, std::uint32_t value, void* param) {
  auto* core = static_cast<AvrCore*>(param);
  if (core->tx_sink_) {
    core->tx_sink_(static_cast<std::uint8_t>(value), core->seconds(), core->BaudRate());
  }
}

}  // namespace pelorin::sim
