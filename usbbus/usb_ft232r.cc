#include "usbbus/usb_ft232r.h"

#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <utility>

#include "sim/virtual_board.h"
#include "usb/d2xx.h"

namespace pelorin::usbbus {
namespace {

using Clock = std::chrono::steady_clock;

// FTDI vendor requests (bRequest), as libftdi 1.5 names them (ftdi.h, SIO_*).
enum VendorRequest : std::uint8_t {
  kReset = 0x00,
  kModemCtrl = 0x01,
  kSetFlowCtrl = 0x02,
  kSetBaudRate = 0x03,
  kSetData = 0x04,
  kPollModemStatus = 0x05,
  kSetEventChar = 0x06,
  kSetErrorChar = 0x07,
  kSetLatencyTimer = 0x09,
  kGetLatencyTimer = 0x0A,
  kSetBitMode = 0x0B,
  kReadPins = 0x0C,
  kReadEeprom = 0x90,
  kWriteEeprom = 0x91,
  kEraseEeprom = 0x92,
};
// SIO_RESET's values: the whole chip, the FIFO to the pins (the chip's
// receive side, FTDI's "RX"), the FIFO to the host (its transmit side). So
// libftdi 1.5 has them (ftdi.h: SIO_TCOFLUSH 1, SIO_TCIFLUSH 2; ftdi.c:
// ftdi_tciflush "clears the read buffer on the chip" with 2, the older
// ftdi_usb_purge_rx_buffer's 1 "clears the write buffer on the chip"), as
// do pyftdi (its transmit purge empties the buffer to the host in
// asynchronous bit-bang) and usb-serial-for-android (tested on an FT232R).
constexpr std::uint16_t kResetSio = 0;
constexpr std::uint16_t kPurgeToPins = 1;
constexpr std::uint16_t kPurgeToHost = 2;

// USB 2.0, 9.4: standard requests and descriptor types.
constexpr std::uint8_t kGetStatus = 0x00;
constexpr std::uint8_t kGetDescriptor = 0x06;
constexpr std::uint8_t kGetConfiguration = 0x08;
constexpr std::uint8_t kSetConfiguration = 0x09;
constexpr std::uint8_t kDescDevice = 1;
constexpr std::uint8_t kDescConfiguration = 2;
constexpr std::uint8_t kDescString = 3;

constexpr std::size_t kSetupSize = 8;

std::uint8_t Lo(std::uint16_t v) {
  return static_cast<std::uint8_t>(v & 0xFF);
}
std::uint8_t Hi(std::uint16_t v) {
  return static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

std::vector<std::uint8_t> DeviceDescriptor() {
  // FT232R data sheet, "USB Device Descriptor": USB 2.0, class in the
  // interface, 8-byte endpoint 0, strings 1 to 3, one configuration.
  return {18,
          kDescDevice,
          0x00,
          0x02,
          0x00,
          0x00,
          0x00,
          8,
          Lo(kUsbVendorId),
          Hi(kUsbVendorId),
          Lo(kUsbProductId),
          Hi(kUsbProductId),
          Lo(kUsbBcdDevice),
          Hi(kUsbBcdDevice),
          1,
          2,
          3,
          1};
}

std::vector<std::uint8_t> ConfigurationDescriptor() {
  return {// configuration 1: 32 bytes in all, one interface, bus powered with
          // remote wake-up, 90 mA
          9, kDescConfiguration, 32, 0, 1, 1, 0, 0xA0, 45,
          // interface 0: two endpoints, vendor class, product string
          9, 4, 0, 0, 2, 0xFF, 0xFF, 0xFF, 2,
          // bulk IN and OUT, 64-byte packets
          7, 5, kBulkInEndpoint, 0x02, Lo(kBulkPacketSize), Hi(kBulkPacketSize), 0,  //
          7, 5, kBulkOutEndpoint, 0x02, Lo(kBulkPacketSize), Hi(kBulkPacketSize), 0};
}

std::vector<std::uint8_t> StringDescriptor(std::uint8_t index, const char* serial) {
  if (index == 0) return {4, kDescString, 0x09, 0x04};  // English (United States)
  const char* texts[] = {kUsbManufacturer, kUsbProduct, serial};
  if (index > 3) return {};
  std::vector<std::uint8_t> out = {0, kDescString};
  for (const char* c = texts[index - 1]; *c != '\0'; ++c) {
    out.push_back(static_cast<std::uint8_t>(*c));
    out.push_back(0);  // UTF-16LE
  }
  out[0] = static_cast<std::uint8_t>(out.size());
  return out;
}

std::uint32_t BaudRateFromDivisor(std::uint16_t value, std::uint16_t index) {
  // AN232B-05: the sub-integer code and the eighths it stands for.
  constexpr int kEighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};
  const int integer = value & 0x3FFF;
  const int code = (value >> 14) | ((index & 1) << 2);
  const double divisor = integer + kEighths[code] / 8.0;
  if (integer == 0 && code == 0) return 3000000;
  if (integer == 1 && code == 0) return 2000000;
  return static_cast<std::uint32_t>(std::lround(3000000.0 / divisor));
}

std::uint8_t ModemStatusByte() {
  return 0x01;
}

std::uint8_t LineStatusByte(bool host_to_pins_empty) {
  return host_to_pins_empty ? 0x60 : 0x00;
}

std::vector<std::uint16_t> DefaultEeprom() {
  // The layout libftdi 1.5 reads for an FT232R (ftdi_eeprom_decode): chip
  // options, vendor, product, release, power, strings left blank.
  std::vector<std::uint16_t> words(64, 0);
  words[0] = 0x4000;  // 64-byte endpoints, as the chip's own default has it
  words[1] = kUsbVendorId;
  words[2] = kUsbProductId;
  words[3] = kUsbBcdDevice;
  words[4] = 0x2DA0;  // 90 mA, bus powered with remote wake-up
  // The checksum that libftdi checks: 0xAAAA, each word xor-ed in and the
  // result rotated left by one.
  std::uint16_t sum = 0xAAAA;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    sum = static_cast<std::uint16_t>(sum ^ words[i]);
    sum = static_cast<std::uint16_t>((sum << 1) | (sum >> 15));
  }
  words.back() = sum;
  return words;
}

UsbFt232r::UsbFt232r(sim::VirtualBoard* board, const Options& options, Hooks hooks)
    : board_(board),
      options_(options),
      hooks_(std::move(hooks)),
      last_packet_(Clock::now()),
      origin_(Clock::now()),
      eeprom_(DefaultEeprom()) {
  thread_ = std::thread([this] { Loop(); });
}

UsbFt232r::~UsbFt232r() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void UsbFt232r::Log(const std::string& line) {
  if (hooks_.log) hooks_.log(line);
}

int UsbFt232r::Submit(UsbUrb urb) {
  std::lock_guard lock(mu_);
  if (gone_) return -ENODEV;
  if (urb.endpoint == 0) {
    if (urb.buffer.size() < kSetupSize) return -EINVAL;
    work_.push_back({Work::Kind::kControl, std::move(urb), 0, {}});
  } else if (urb.endpoint == kBulkOutEndpoint) {
    work_.push_back({Work::Kind::kOut, std::move(urb), 0, {}});
  } else if (urb.endpoint == kBulkInEndpoint) {
    if (options_.short_read_claim && claims_ == *options_.short_read_claim) {
      // The claim's first read gets a lone status packet; its next
      // submission (libusb's resubmission of that transfer) is refused.
      const std::uint64_t read = ++claim_reads_;
      if (read == 1) lone_status_due_ = true;
      if (read == 2) {
        Log("read refused");
        return -ENOMEM;
      }
    }
    in_.push_back({std::move(urb), 0});
  } else {
    return -ENOENT;
  }
  wake_.notify_all();
  return 0;
}

int UsbFt232r::Discard(std::uint64_t id) {
  std::lock_guard lock(mu_);
  for (auto it = in_.begin(); it != in_.end(); ++it) {
    if (it->urb.id != id) continue;
    Complete({id, -ENOENT, std::move(it->urb.buffer), it->filled});
    in_.erase(it);
    return 0;
  }
  for (auto it = work_.begin(); it != work_.end(); ++it) {
    // The head OUT URB may be half in the FIFO: what is there stays there.
    if (it->kind == Work::Kind::kTask || it->urb.id != id) continue;
    Complete({id, -ENOENT, std::move(it->urb.buffer), it->moved});
    work_.erase(it);
    return 0;
  }
  return -EINVAL;
}

std::optional<UsbCompletion> UsbFt232r::Reap() {
  std::lock_guard lock(mu_);
  if (done_.empty()) return std::nullopt;
  UsbCompletion c = std::move(done_.front());
  done_.pop_front();
  return c;
}

bool UsbFt232r::gone() {
  std::lock_guard lock(mu_);
  return gone_;
}

bool UsbFt232r::Claim() {
  bool ok = false;
  RunOnChip([&] {
    if (options_.unplug_after_claims && claims_ >= *options_.unplug_after_claims) {
      std::lock_guard lock(mu_);
      Unplug();
      return;
    }
    ok = board_ == nullptr || board_->Open() == usb::FT_OK;
    if (ok) {
      // A claim finds the FIFOs as the last release left them: empty.
      std::lock_guard lock(mu_);
      ++claims_;
      claim_reads_ = 0;
      host_to_pins_.clear();
      arrivals_.clear();
      pins_to_host_.clear();
    }
  });
  return ok;
}

void UsbFt232r::Release() {
  {
    std::lock_guard lock(mu_);
    if (gone_) return;
    // The client is done with the chip: what it queued for the pins and what
    // they captured for it go at once (a claim finds the FIFOs empty
    // anyway), so nothing waits for a reader that may never come; the
    // board's close follows on the chip's thread, in order, unwaited for.
    // In asynchronous bit-bang the pins take what the FIFO holds whatever
    // the host does: those bytes still go out, before the close.
    if (pins_drain_alone_) {
      pins_to_host_.clear();
    } else {
      DropFifos();
    }
    work_.push_back({Work::Kind::kTask, {}, 0, [this](bool run) {
                       if (run && board_ != nullptr) board_->Close();
                     }});
  }
  wake_.notify_all();
}

void UsbFt232r::DropFifos() {
  host_to_pins_.clear();
  arrivals_.clear();
  pins_to_host_.clear();
  ++fifo_drops_;
}

void UsbFt232r::RunOnChip(std::function<void()> task) {
  std::mutex done_mu;
  std::condition_variable done_cv;
  bool done = false;
  {
    std::lock_guard lock(mu_);
    if (gone_) return;
    // A task that an unplug drops is told so and does not run.
    work_.push_back({Work::Kind::kTask, {}, 0, [&](bool run) {
                       if (run) task();
                       std::lock_guard l(done_mu);
                       done = true;
                       done_cv.notify_all();
                     }});
  }
  wake_.notify_all();
  std::unique_lock l(done_mu);
  done_cv.wait(l, [&] { return done; });
}

void UsbFt232r::Complete(UsbCompletion completion) {
  done_.push_back(std::move(completion));
  if (hooks_.reapable) hooks_.reapable();
}

bool UsbFt232r::TakeFrameSlot(Clock::time_point now) {
  const std::int64_t frame =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - origin_).count();
  if (frame != frame_) {
    frame_ = frame;
    frame_packets_ = 0;
  }
  if (frame_packets_ >= kPacketsPerFrame) return false;
  ++frame_packets_;
  return true;
}

Clock::time_point UsbFt232r::NextFrame(Clock::time_point now) const {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - origin_);
  return origin_ + since + std::chrono::milliseconds(1);
}

bool UsbFt232r::ServiceIn(Clock::time_point now) {
  bool did = false;
  while (!in_.empty()) {
    InUrb& u = in_.front();
    const std::size_t room = u.urb.buffer.size() - u.filled;
    const bool due = lone_status_due_ || pins_to_host_.size() >= kPacketData ||
                     now >= last_packet_ + LatencyTimer();
    if (room < kStatusBytes || !due || !TakeFrameSlot(now)) break;
    const bool lone_status = std::exchange(lone_status_due_, false);
    const std::size_t n = lone_status ? 0
                                      : std::min({pins_to_host_.size(), kPacketData,
                                                  std::min(room, kBulkPacketSize) - kStatusBytes});
    u.urb.buffer[u.filled++] = ModemStatusByte();
    u.urb.buffer[u.filled++] = LineStatusByte(host_to_pins_.empty());
    std::copy_n(pins_to_host_.begin(), n, u.urb.buffer.begin() + u.filled);
    pins_to_host_.erase(pins_to_host_.begin(), pins_to_host_.begin() + n);
    SampleIdlePins(idle_levels_);  // what the packet made room for
    u.filled += n;
    last_packet_ = now;
    did = true;
    // A short packet ends the transfer, as does a full buffer. One of status
    // bytes alone after data is the latency timer's: the transfer had room
    // for more than the chip had to send, and its data waited for the timer.
    if (kStatusBytes + n < kBulkPacketSize || u.urb.buffer.size() - u.filled < kBulkPacketSize) {
      const std::size_t before = u.filled - kStatusBytes;
      const std::size_t data =
          before - kStatusBytes * ((before + kBulkPacketSize - 1) / kBulkPacketSize);
      if (n == 0 && data > 0 && !lone_status) {
        Log("read of " + std::to_string(data) + " bytes ended by the latency timer");
      }
      Complete({u.urb.id, 0, std::move(u.urb.buffer), u.filled});
      in_.pop_front();
      wake_.notify_all();  // the pins may go on now that the FIFO has room
    }
  }
  return did;
}

bool UsbFt232r::ServiceWork(std::unique_lock<std::mutex>& lock, Clock::time_point now) {
  if (work_.empty()) return false;
  Work& w = work_.front();
  if (w.kind != Work::Kind::kOut) {
    // Requests are served in order with the data sent before them.
    if (!host_to_pins_.empty() || pins_busy_) return false;
    Work item = std::move(w);
    work_.pop_front();
    lock.unlock();
    if (item.kind == Work::Kind::kTask) {
      item.task(true);
      lock.lock();
    } else {
      UsbCompletion c = Control(item.urb);
      lock.lock();
      if (!gone_) Complete(std::move(c));
    }
    return true;
  }
  bool did = false;
  // Packets enter the FIFO whole, while there is room for them (the chip
  // answers NAK otherwise) and the frame has a slot.
  while (w.moved < w.urb.buffer.size()) {
    std::size_t n = std::min(kBulkPacketSize, w.urb.buffer.size() - w.moved);
    if (host_to_pins_.size() + n > kHostToPinsFifo || !TakeFrameSlot(now)) return did;
    if (options_.unplug_after_bytes && out_bytes_ + n >= *options_.unplug_after_bytes) {
      n = static_cast<std::size_t>(*options_.unplug_after_bytes - out_bytes_);
      out_bytes_ += n;
      Unplug();
      return true;
    }
    host_to_pins_.insert(host_to_pins_.end(), w.urb.buffer.begin() + w.moved,
                         w.urb.buffer.begin() + w.moved + n);
    arrivals_.push_back({n, board_ != nullptr ? board_->PinTimeMs() * 1000.0 : 0.0});
    w.moved += n;
    out_bytes_ += n;
    did = true;
  }
  Complete({w.urb.id, 0, std::move(w.urb.buffer), w.moved});
  work_.pop_front();
  return true;
}

bool UsbFt232r::ServicePins(std::unique_lock<std::mutex>& lock) {
  if (host_to_pins_.empty()) return false;
  if (board_ == nullptr) {
    // A bystander's bytes leave on its TX line, to nobody here.
    Log("sent " + std::to_string(host_to_pins_.size()) + " bytes");
    host_to_pins_.clear();
    arrivals_.clear();
    return true;
  }
  const bool sync = board_->bit_mode() == usb::FT_BITMODE_SYNC_BITBANG;
  // One packet's bytes at a time, none before it came in.
  std::size_t n = std::min(kBulkPacketSize, arrivals_.front().bytes);
  const double earliest_us = arrivals_.front().pin_us;
  // Synchronous bit-bang stops while the FIFO to the host is full.
  if (sync) n = std::min(n, kPinsToHostFifo - pins_to_host_.size());
  if (n == 0) return false;
  std::vector<std::uint8_t> bytes(host_to_pins_.begin(), host_to_pins_.begin() + n);
  pins_busy_ = true;
  const std::uint64_t drops = fifo_drops_;
  lock.unlock();
  if (hooks_.pins_due) hooks_.pins_due();
  std::uint32_t written = 0;
  board_->WriteFrom(earliest_us, bytes.data(), static_cast<std::uint32_t>(n), &written);
  std::vector<std::uint8_t> captures(n);
  std::uint32_t got = 0;
  if (sync) board_->Read(captures.data(), static_cast<std::uint32_t>(n), &got);
  lock.lock();
  pins_busy_ = false;
  // The board's own pull (unplug-at): the chip is gone from the bus too.
  if (!gone_ && board_->unplugged()) Unplug();
  // Gone, or emptied by a release meanwhile: these bytes were dropped too.
  if (gone_ || drops != fifo_drops_) return true;
  host_to_pins_.erase(host_to_pins_.begin(), host_to_pins_.begin() + n);
  if ((arrivals_.front().bytes -= n) == 0) arrivals_.pop_front();
  pins_to_host_.insert(pins_to_host_.end(), captures.begin(), captures.begin() + got);
  return true;
}

void UsbFt232r::SampleIdlePins(std::uint8_t levels) {
  if (!options_.async_samples || board_ == nullptr ||
      board_->bit_mode() != usb::FT_BITMODE_ASYNC_BITBANG) {
    return;
  }
  idle_levels_ = levels;
  // At the tool's rates the 256 samples take 2 ms or less (9600 baud: 16
  // samples a baud), so the FIFO is taken to be full at once.
  pins_to_host_.resize(kPinsToHostFifo, levels);
}

void UsbFt232r::Loop() {
  // The pins' sleeps here are a packet's bytes at the bit-bang rate, some
  // 15 us at the fast upload's: Linux's default timer slack (50 us) would
  // stretch each of them several times over.
  prctl(PR_SET_TIMERSLACK, 1UL);
  std::unique_lock lock(mu_);
  while (!stop_) {
    const Clock::time_point now = Clock::now();
    bool did = ServiceIn(now);
    if (!gone_) did = ServiceWork(lock, now) || did;
    if (!gone_ && !stop_) did = ServicePins(lock) || did;
    if (did || stop_) continue;
    // Nothing to do now: sleep until the latency timer, the next frame or a
    // new request.
    Clock::time_point until = now + std::chrono::seconds(1);
    if (!in_.empty()) until = std::min(until, last_packet_ + LatencyTimer());
    if (frame_packets_ >= kPacketsPerFrame) until = std::min(until, NextFrame(now));
    wake_.wait_until(lock, until);
  }
}

std::chrono::milliseconds UsbFt232r::LatencyTimer() const {
  return std::chrono::milliseconds(std::max<int>(latency_ms_, options_.latency_floor_ms));
}

void UsbFt232r::Unplug() {
  gone_ = true;
  // The chip loses its power: what its FIFOs held is lost, the pins let go.
  host_to_pins_.clear();
  arrivals_.clear();
  pins_to_host_.clear();
  for (InUrb& u : in_) Complete({u.urb.id, -ESHUTDOWN, std::move(u.urb.buffer), u.filled});
  in_.clear();
  for (Work& w : work_) {
    if (w.kind == Work::Kind::kTask) {
      w.task(false);
    } else {
      Complete({w.urb.id, -ESHUTDOWN, std::move(w.urb.buffer), w.moved});
    }
  }
  work_.clear();
  Log("unplugged after " + std::to_string(out_bytes_) + " bytes");
  if (board_ != nullptr) board_->SetBitMode(0, usb::FT_BITMODE_RESET);
  if (hooks_.unplugged) hooks_.unplugged();
  wake_.notify_all();
}

void UsbFt232r::ApplyRate() {
  if (board_ == nullptr) return;
  const std::uint8_t mode = board_->bit_mode();
  const bool bitbang =
      mode == usb::FT_BITMODE_ASYNC_BITBANG || mode == usb::FT_BITMODE_SYNC_BITBANG;
  board_->SetBaudRate(bitbang ? divisor_rate_ / kBitBangDivisorScale : divisor_rate_);
}

int UsbFt232r::Vendor(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                      std::vector<std::uint8_t>* answer) {
  if (board_ == nullptr) {
    char line[80];
    std::snprintf(line, sizeof line, "vendor request 0x%02X value 0x%04X index 0x%04X", request,
                  value, index);
    Log(line);
    if (request == kSetBitMode) {
      bit_mode_ = Hi(value);
      Log("bit mode " + std::to_string(bit_mode_));
      return 0;
    }
    if (request == kReadPins) {
      *answer = {0xFF};  // inputs pulled up
      return 0;
    }
  }
  switch (request) {
    case kReset: {
      const std::uint8_t levels = board_ != nullptr ? board_->PinLevels() : 0xFF;
      std::lock_guard lock(mu_);
      if (value == kResetSio || value == kPurgeToHost) pins_to_host_.clear();
      if (value == kResetSio || value == kPurgeToPins) {
        host_to_pins_.clear();
        arrivals_.clear();
      }
      SampleIdlePins(levels);
      return 0;
    }
    case kModemCtrl:
    case kSetFlowCtrl:
    case kSetData:
    case kSetEventChar:
    case kSetErrorChar:
      return 0;
    case kSetBaudRate:
      divisor_rate_ = BaudRateFromDivisor(value, index);
      ApplyRate();
      return 0;
    case kPollModemStatus: {
      std::lock_guard lock(mu_);
      *answer = {ModemStatusByte(), LineStatusByte(host_to_pins_.empty())};
      return 0;
    }
    case kSetLatencyTimer:
      if ((value & 0xFF) == 0) return -EPIPE;
      latency_ms_ = static_cast<std::uint8_t>(value & 0xFF);
      return 0;
    case kGetLatencyTimer:
      *answer = {latency_ms_};
      return 0;
    case kSetBitMode: {
      const std::uint8_t mode = Hi(value);
      if (board_->SetBitMode(Lo(value), mode) != usb::FT_OK) return -EPIPE;
      {
        std::lock_guard lock(mu_);
        pins_drain_alone_ = mode == usb::FT_BITMODE_ASYNC_BITBANG;
      }
      ApplyRate();
      Log("bit mode " + std::to_string(mode));
      const std::uint8_t levels = board_->PinLevels();
      std::lock_guard lock(mu_);
      SampleIdlePins(levels);
      return 0;
    }
    case kReadPins:
      *answer = {board_->PinLevels()};
      return 0;
    // The EEPROM's 64 words repeat over the index (libftdi reads 128 words
    // and finds the size from where they repeat).
    case kReadEeprom:
      *answer = {Lo(eeprom_[index % eeprom_.size()]), Hi(eeprom_[index % eeprom_.size()])};
      return 0;
    case kWriteEeprom:
      eeprom_[index % eeprom_.size()] = value;
      return 0;
    case kEraseEeprom:
      std::fill(eeprom_.begin(), eeprom_.end(), 0xFFFF);
      return 0;
  }
  return -EPIPE;  // a request the chip does not know stalls endpoint 0
}

UsbCompletion UsbFt232r::Control(const UsbUrb& urb) {
  const std::uint8_t type = urb.buffer[0];
  const std::uint8_t request = urb.buffer[1];
  const auto word = [&](int at) {
    return static_cast<std::uint16_t>(urb.buffer[at] | (urb.buffer[at + 1] << 8));
  };
  const std::uint16_t value = word(2);
  const std::uint16_t index = word(4);
  const std::uint16_t length = word(6);
  const bool in = (type & 0x80) != 0;
  std::vector<std::uint8_t> answer;
  int status = 0;
  if ((type & 0x60) == 0x40) {
    status = Vendor(request, value, index, &answer);
  } else if ((type & 0x60) == 0x00 && request == kGetDescriptor) {
    const std::uint8_t kind = Hi(value);
    // The kernel answers the other descriptors from its copy; a string is
    // asked of the chip.
    if (kind == kDescString) Log("string descriptor " + std::to_string(Lo(value)));
    answer = kind == kDescDevice          ? DeviceDescriptor()
             : kind == kDescConfiguration ? ConfigurationDescriptor()
             : kind == kDescString        ? StringDescriptor(Lo(value), options_.serial.c_str())
                                          : std::vector<std::uint8_t>();
    if (answer.empty()) status = -EPIPE;
  } else if ((type & 0x60) == 0x00 && request == kGetConfiguration) {
    answer = {1};
  } else if ((type & 0x60) == 0x00 && request == kGetStatus) {
    answer = {0, 0};
  } else if ((type & 0x60) == 0x00 && request == kSetConfiguration) {
    status = value == 1 ? 0 : -EPIPE;
  } else {
    status = -EPIPE;
  }
  UsbCompletion c{urb.id, status, urb.buffer, 0};
  if (status == 0 && in) {
    const std::size_t n = std::min<std::size_t>(
        {answer.size(), length, c.buffer.size() > kSetupSize ? c.buffer.size() - kSetupSize : 0});
    std::copy_n(answer.begin(), n, c.buffer.begin() + kSetupSize);
    c.actual = n;
  } else if (status == 0) {
    c.actual = length;
  }
  return c;
}

}  // namespace pelorin::usbbus
