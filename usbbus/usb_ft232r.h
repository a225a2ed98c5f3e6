// The board's FT232R as libusb sees it: descriptors, vendor requests, the
// bulk endpoints and the chip's two FIFOs, in front of the virtual board's
// pins (virtual_board.h).
//
// Owns the chip's USB side: the latency timer, the FIFO from the host to the
// pins and the FIFO from the pins to the host, the URBs in flight and the
// ones done but not yet reaped, and the frame budget of a full-speed bus. It
// drives the board only through the board's adapter calls (Open, SetBitMode,
// SetBaudRate, Write, Read), on a thread of its own, so the board's pin
// clock, pacing, chip model and state directory are the six-call board's.
// The usbfs server (usbfs_server.h) turns the node's ioctls into calls here;
// this module knows nothing of umockdev or ioctls.
//
// Sources: FTDI's FT232R data sheet (descriptors, FIFO sizes), FTDI AN232B-04
// (latency timer, the 2 status bytes in front of every IN packet), AN232B-05
// (baud rate divisors), AN232R-01 (bit-bang), the USB 2.0 standard
// (descriptors, standard requests, full-speed bulk: at most 19 packets of 64
// bytes per 1 ms frame).
//
// Pin clock: the bytes from the host leave the FIFO at the bit-bang rate,
// each at its slot counted from when its write began (the first byte came
// in to an idle chip), as the chip's own clock puts them out: the serving
// thread hands them to the board with those times (sim::VirtualBoard::WriteFrom),
// so a late wake-up of the thread delays the answers to the host, never the
// pins.
//
// Threads: the constructor starts the chip's thread, the destructor ends it;
// every public call may come from any other thread and takes the model's
// one lock, never holding it across a call out except the hooks. Claim
// waits for the chip's thread (RunOnChip), behind every transfer queued
// before it: its caller holds no lock that a hook takes. Release waits for
// nothing. The
// reapable hook runs with the model's lock held, on the chip's thread or on
// the thread that called Discard; unplugged on the chip's thread with the
// lock held; log on either, with or without it; pins_due on the chip's
// thread without it. A hook takes no lock that is held around a call into
// this model.
#ifndef PELORIN_USBBUS_USB_FT232R_H_
#define PELORIN_USBBUS_USB_FT232R_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelorin::sim {
class VirtualBoard;
}  // namespace pelorin::sim

namespace pelorin::usbbus {

inline constexpr std::uint16_t kUsbVendorId = 0x0403;
inline constexpr std::uint16_t kUsbProductId = 0x6001;
inline constexpr std::uint16_t kUsbBcdDevice = 0x0600;  // FT232R
inline constexpr std::uint8_t kBulkInEndpoint = 0x81;
inline constexpr std::uint8_t kBulkOutEndpoint = 0x02;
inline constexpr std::size_t kBulkPacketSize = 64;
// AN232B-04: every IN packet starts with two modem-status bytes, so a full
// packet carries 62 bytes of data.
inline constexpr std::size_t kStatusBytes = 2;
inline constexpr std::size_t kPacketData = kBulkPacketSize - kStatusBytes;
// FT232R data sheet, features: a 128-byte receive buffer (host to chip) and a
// 256-byte transmit buffer (chip to host).
inline constexpr std::size_t kHostToPinsFifo = 128;
inline constexpr std::size_t kPinsToHostFifo = 256;
// AN232B-04: the latency timer's power-up value.
inline constexpr std::uint8_t kDefaultLatencyMs = 16;
// USB 2.0, 5.8.4: full-speed bulk carries at most 19 packets of 64 bytes in
// one 1 ms frame.
inline constexpr int kPacketsPerFrame = 19;

inline constexpr const char* kUsbManufacturer = "FTDI";
inline constexpr const char* kUsbProduct = "FT232R USB UART";
inline constexpr const char* kUsbSerial = "PL4R7N01";

// The 18-byte device descriptor and the 32-byte configuration descriptor
// (one interface, bulk IN 0x81 and OUT 0x02 of 64 bytes).
std::vector<std::uint8_t> DeviceDescriptor();
std::vector<std::uint8_t> ConfigurationDescriptor();
// String descriptor `index` (0: the language list, 1 to 3: manufacturer,
// product, serial number `serial`); empty when there is none.
std::vector<std::uint8_t> StringDescriptor(std::uint8_t index, const char* serial = kUsbSerial);

// The baud rate that the SET_BAUDRATE request's value and index select on an
// FT232R (AN232B-05: a 14-bit integer divisor of 3 MHz and three bits of
// eighths, the third in bit 0 of the index; divisors 0 and 1 mean 3 and 2
// MBd). Rounded to the nearest baud.
std::uint32_t BaudRateFromDivisor(std::uint16_t value, std::uint16_t index);
// The pin rate the board is given for a divisor's baud rate in a bit-bang
// mode: libftdi 1.5 asks for 4 times the rate it is given once bit-bang is on
// (ftdi_set_baudrate), so the chip's bit-bang pace, 16 times the vendor
// library's rate (AN232R-01), is 4 times the divisor's baud rate.
inline constexpr std::uint32_t kBitBangDivisorScale = 4;

// The modem-status pair that leads each IN packet and answers
// POLL_MODEM_STATUS: bits 0 to 3 of the first are 0001, the modem lines are
// inactive (pulled up); the second says whether the host-to-pins FIFO is
// empty (transmitter holding register and transmitter empty, 0x60).
std::uint8_t ModemStatusByte();
std::uint8_t LineStatusByte(bool host_to_pins_empty);

// The FT232R's default EEPROM contents (64 words, checksum in the last).
std::vector<std::uint16_t> DefaultEeprom();

struct UsbUrb {
  std::uint64_t id = 0;  // the caller's name for it (the URB's address)
  std::uint8_t endpoint = 0;
  // Control: the 8 setup bytes, then the data stage (what is sent for OUT,
  // room for the answer for IN). Bulk OUT: the bytes. Bulk IN: its room.
  std::vector<std::uint8_t> buffer;
};

struct UsbCompletion {
  std::uint64_t id = 0;
  int status = 0;  // 0, or a negative errno as usbfs reports it
  // For IN and control transfers, the buffer as it ends; for OUT, unchanged.
  std::vector<std::uint8_t> buffer;
  std::size_t actual = 0;  // bytes moved (for control, the data stage only)
};

class UsbFt232r {
 public:
  struct Options {
    // After this many bytes have reached the bulk OUT endpoint the adapter
    // is pulled: URBs in flight end with -ESHUTDOWN, later calls -ENODEV.
    std::optional<std::uint64_t> unplug_after_bytes{};
    // After this many claims the adapter is pulled, as the next one comes.
    std::optional<std::uint64_t> unplug_after_claims{};
    // In asynchronous bit-bang the chip samples its pins into the FIFO to
    // the host (SampleIdlePins). Off unless asked: whether the reset of an
    // open or a change of mode ends that sampling on the chip is not known
    // here, and the tool's bursts that each open the adapter afresh assume
    // that an open leaves nothing for the host.
    bool async_samples = false;
    // In the Nth claim (counted from 1) the first read is answered at once
    // with the two status bytes alone (its latency timer had run out) and
    // the read's next submission is refused with -ENOMEM, as a kernel at
    // usbfs's memory limit refuses one: libftdi 1.5 then ends that read
    // short, with what it had (none of the captures).
    std::optional<std::uint64_t> short_read_claim{};
    // The latency timer never runs out sooner than this, whatever the host
    // sets it to (0: as set): a read that waits for it shows in the log.
    std::uint8_t latency_floor_ms = 0;
    // The serial number its string descriptor gives.
    std::string serial = kUsbSerial;
  };
  struct Hooks {
    // Called once for each completion as it becomes reapable, under the
    // model's lock.
    std::function<void()> reapable;
    std::function<void()> unplugged;  // the adapter was just pulled
    std::function<void(const std::string&)> log;
    // Called on the chip's thread, the lock released, as a packet's bytes
    // are due at the pins (tests hold the thread back here).
    std::function<void()> pins_due;
  };

  // A null `board` makes a bystander: an FTDI chip with nothing behind its
  // pins (a USB serial cable to some other device), which answers the
  // standard requests and logs every vendor request it gets, so that a test
  // can tell that nobody touched it.
  UsbFt232r(sim::VirtualBoard* board, const Options& options, Hooks hooks);
  ~UsbFt232r();
  UsbFt232r(const UsbFt232r&) = delete;
  UsbFt232r& operator=(const UsbFt232r&) = delete;

  // 0, or -ENODEV once pulled, -ENOENT for an endpoint the chip has not.
  int Submit(UsbUrb urb);
  // 0, or -EINVAL when `id` is not in flight; a discarded URB is reaped
  // with -ENOENT and what it had moved so far.
  int Discard(std::uint64_t id);
  std::optional<UsbCompletion> Reap();
  bool gone();

  // The interface's claim and release: the board's Open and Close, in
  // order with the transfers. Claim answers false when the board has no
  // adapter (its own fault options), or the adapter is pulled as it comes;
  // it waits for the chip's thread. Release never waits: it drops what the
  // FIFOs hold at once (the bytes a client queued, the captures it never
  // read) and leaves the board's Close to the chip's thread.
  bool Claim();
  void Release();

 private:
  struct Work {
    enum class Kind { kControl, kOut, kTask } kind;
    UsbUrb urb;
    std::size_t moved = 0;  // OUT: bytes already in the FIFO
    std::function<void(bool run)> task;
  };
  struct InUrb {
    UsbUrb urb;
    std::size_t filled = 0;
  };

  void Loop();
  // When the chip sends what it holds, however little, after its last packet.
  std::chrono::milliseconds LatencyTimer() const;
  // Empties both FIFOs (a write to the pins under way drops its bytes too);
  // with mu_ held.
  void DropFifos();
  // Runs `task` on the chip's thread after the work before it; waits.
  void RunOnChip(std::function<void()> task);
  // Each returns whether it did something.
  bool ServiceIn(std::chrono::steady_clock::time_point now);
  bool ServiceWork(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point now);
  bool ServicePins(std::unique_lock<std::mutex>& lock);
  bool TakeFrameSlot(std::chrono::steady_clock::time_point now);
  std::chrono::steady_clock::time_point NextFrame(std::chrono::steady_clock::time_point now) const;
  // Answers a control URB; the board is touched here only.
  UsbCompletion Control(const UsbUrb& urb);
  int Vendor(std::uint8_t request, std::uint16_t value, std::uint16_t index,
             std::vector<std::uint8_t>* answer);
  void ApplyRate();
  // In asynchronous bit-bang the chip samples its pins into the FIFO to the
  // host at the bit-bang rate until that FIFO is full, and again as the host
  // takes samples out (pyftdi's GpioAsyncController: "the HW FIFO is
  // continuously filled up with GPIO sample at the current frequency, until
  // it is full"). Tops the FIFO up with `levels`; mu_ held. Nothing in the
  // other modes, or without Options::async_samples.
  void SampleIdlePins(std::uint8_t levels);
  void Complete(UsbCompletion completion);
  void Unplug();
  void Log(const std::string& line);

  sim::VirtualBoard* board_;
  Options options_;
  Hooks hooks_;

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Work> work_;
  std::deque<InUrb> in_;
  std::deque<UsbCompletion> done_;
  std::deque<std::uint8_t> host_to_pins_;
  // The bytes of host_to_pins_ packet by packet, with the pin time (us) at
  // which each packet came in: the pins take them on the chip's own clock,
  // back to back from when the first came in, however late this thread.
  struct Arrival {
    std::size_t bytes;
    double pin_us;
  };
  std::deque<Arrival> arrivals_;
  std::deque<std::uint8_t> pins_to_host_;
  std::uint64_t out_bytes_ = 0;
  std::uint64_t claims_ = 0;
  std::uint64_t claim_reads_ = 0;  // IN URBs submitted in this claim
  bool lone_status_due_ = false;   // the next IN packet carries no data
  std::uint64_t fifo_drops_ = 0;   // DropFifos so far
  bool gone_ = false;
  bool stop_ = false;
  bool pins_busy_ = false;  // the thread is writing to the pins, lock released
  std::chrono::steady_clock::time_point last_packet_;
  std::int64_t frame_ = -1;
  int frame_packets_ = 0;
  std::chrono::steady_clock::time_point origin_;

  // The chip's settings; the thread alone touches them after start.
  std::uint8_t latency_ms_ = kDefaultLatencyMs;
  std::uint8_t bit_mode_ = 0;
  // Under mu_: the board's pins are in asynchronous bit-bang, where they
  // empty the FIFO from the host with no reader needed.
  bool pins_drain_alone_ = false;
  std::uint32_t divisor_rate_ = 9600;
  std::uint8_t idle_levels_ = 0xFF;  // the pins as last sampled in asynchronous mode
  std::vector<std::uint16_t> eeprom_;

  std::thread thread_;
};

}  // namespace pelorin::usbbus

#endif  // PELORIN_USBBUS_USB_FT232R_H_
