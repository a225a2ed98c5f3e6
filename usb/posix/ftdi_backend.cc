#include "usb/ftdi_backend.h"

#include <libftdi1/ftdi.h>
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pelorin::usb {
namespace {

// How long a read may wait for captures that have not arrived yet.
constexpr auto kReadTimeout = std::chrono::milliseconds(1000);
// libftdi's own wait for one bulk read; the loop above bounds the whole read.
constexpr int kUsbReadTimeoutMs = 100;
// In synchronous bit-bang the FT232R puts one capture per written byte into
// its FIFO to the host and stalls when that is full (FTDI AN232R-01,
// synchronous bit-bang mode). So a synchronous write goes out whole with a
// read of all its captures in flight beside it (libftdi's submit calls): the
// chip's FIFOs and USB's flow control pace both, and the latency timer is
// waited out once per write, at its end. The wait ends when neither transfer
// has moved a byte for kReadTimeout. Asynchronous writes use libftdi's own
// chunking.
constexpr std::uint32_t kAsyncWriteChunk = 4096;
// How often the wait for the transfers in flight looks at the clock.
constexpr auto kEventPoll = std::chrono::milliseconds(20);
// How long a cancelled transfer is waited for. libftdi 1.5's read callback
// resubmits a read that completed short as the cancel went out (the chip
// sends a packet of status bytes alone each latency period), and its
// ftdi_transfer_data_cancel then waits for ever for a completion that only
// resubmits again: the cancel is repeated here until it takes, within this.
constexpr auto kCancelWait = std::chrono::milliseconds(1000);
constexpr auto kCancelPoll = std::chrono::milliseconds(10);

enum class Call { kIo, kSetting };

// The one place where libftdi results become adapter statuses (an open's
// result goes through OpenFailureFromFtdi below and StatusFromOpenFailure,
// adapter_list.h).
FT_STATUS StatusFromFtdi(int rc, Call call) {
  if (rc >= 0) return FT_OK;
  switch (call) {
    case Call::kIo:
      return FT_IO_ERROR;
    case Call::kSetting:
      return rc == -1 ? FT_INVALID_PARAMETER : FT_IO_ERROR;
  }
  return FT_OTHER_ERROR;
}

OpenFailure last_open_failure;

class FtdiDevice final : public AdapterDevice {
 public:
  explicit FtdiDevice(ftdi_context* ctx) : ctx_(ctx) {}
  ~FtdiDevice() override {
    if (ctx_ != nullptr) Close();
  }

  FT_STATUS SetBitMode(std::uint8_t mask, std::uint8_t mode) override {
    const bool was_sync = sync_;
    const bool had_mode = std::exchange(had_mode_, true);
    sync_ = mode == FT_BITMODE_SYNC_BITBANG;
    pending_.clear();
    const FT_STATUS status = StatusFromFtdi(ftdi_set_bitmode(ctx_, mask, mode), Call::kSetting);
    // On an adapter kept open between bursts, what the chip had for the host
    // in another mode (pin samples) is not a capture of the writes to come;
    // an open has just emptied its buffers.
    if (status == FT_OK && sync_ && had_mode && !was_sync) {
      return StatusFromFtdi(ftdi_tciflush(ctx_), Call::kSetting);
    }
    return status;
  }

  FT_STATUS SetBaudRate(std::uint32_t rate) override {
    // libftdi scales the rate for bit-bang only once bit-bang is on (1.5,
    // ftdi_set_baudrate), which matches the vendor library's meaning of the
    // rate; callers set the bit mode first.
    int rc = ftdi_set_baudrate(ctx_, static_cast<int>(std::min<std::uint32_t>(rate, 0x7fffffff)));
    if (rc == -1) return FT_INVALID_BAUD_RATE;
    return StatusFromFtdi(rc, Call::kSetting);
  }

  FT_STATUS SetLatencyTimer(std::uint8_t timer_ms) override {
    return StatusFromFtdi(ftdi_set_latency_timer(ctx_, timer_ms), Call::kSetting);
  }

  FT_STATUS Write(const std::uint8_t* data, std::uint32_t n, std::uint32_t* written) override {
    if (sync_) return WriteWithCaptures(data, n, written);
    std::uint32_t done = 0;
    while (done < n) {
      std::uint32_t piece = std::min(kAsyncWriteChunk, n - done);
      int rc =
          ftdi_write_data(ctx_, const_cast<std::uint8_t*>(data + done), static_cast<int>(piece));
      if (rc < 0) {
        *written = done;
        return StatusFromFtdi(rc, Call::kIo);
      }
      done += static_cast<std::uint32_t>(rc);
    }
    *written = done;
    return FT_OK;
  }

  FT_STATUS Read(std::uint8_t* data, std::uint32_t n, std::uint32_t* read) override {
    if (!Fetch(n)) return FT_IO_ERROR;  // the caller's buffer stays as it was
    std::memcpy(data, pending_.data(), n);
    pending_.erase(pending_.begin(), pending_.begin() + n);
    *read = n;
    return FT_OK;
  }

  FT_STATUS Close() override {
    // With AUTO_DETACH_REATACH_SIO_MODULE the kernel's serial driver is
    // attached again here.
    int rc = ftdi_usb_close(ctx_);
    ftdi_free(ctx_);
    ctx_ = nullptr;
    return StatusFromFtdi(rc, Call::kIo);
  }

 private:
  // Reads until `pending_` holds `want` bytes or the read timeout passes.
  // Each read asks for no more than is missing: libftdi 1.5's
  // ftdi_read_data goes on reading until it has all it was asked for or a
  // packet carries no data, and the chip sends that empty packet only when
  // its latency timer runs out once more.
  bool Fetch(std::size_t want) {
    const auto deadline = std::chrono::steady_clock::now() + kReadTimeout;
    std::uint8_t piece[512];
    while (pending_.size() < want) {
      const std::size_t missing = std::min(sizeof piece, want - pending_.size());
      int rc = ftdi_read_data(ctx_, piece, static_cast<int>(missing));
      if (rc < 0) return false;
      pending_.insert(pending_.end(), piece, piece + rc);
      if (rc == 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return true;
  }

  // The synchronous write: the write and the read of its captures in flight
  // at once; the captures go to `pending_`.
  FT_STATUS WriteWithCaptures(const std::uint8_t* data, std::uint32_t n, std::uint32_t* written) {
    *written = 0;
    if (n == 0) return FT_OK;
    // The captures' buffer outlives a read that would not cancel in time.
    auto captures = std::make_unique<std::uint8_t[]>(n);
    ftdi_transfer_control* out =
        ftdi_write_data_submit(ctx_, const_cast<std::uint8_t*>(data), static_cast<int>(n));
    if (out == nullptr) return FT_IO_ERROR;
    SizeReadTransfers(n);
    ftdi_transfer_control* in = ftdi_read_data_submit(ctx_, captures.get(), static_cast<int>(n));
    const bool moved = WaitForTransfers(out, in);
    const int sent = Finish(out, moved);
    const int got = in == nullptr ? -1 : Finish(in, moved);
    if (got == kStillInFlight) captures.release();  // still libusb's: left to it
    if (sent > 0) *written = static_cast<std::uint32_t>(sent);
    if (got > 0) pending_.insert(pending_.end(), captures.get(), captures.get() + got);
    return moved && in != nullptr && sent == static_cast<int>(n) && got == static_cast<int>(n)
               ? FT_OK
               : FT_IO_ERROR;
  }

  // The read transfers of `n` captures as ReadTransferPackets sizes them
  // (usb/backend.h), so that a burst of whole packets is read without
  // waiting for the latency timer.
  void SizeReadTransfers(std::uint32_t n) {
    constexpr std::uint32_t kCaptures = 62;
    constexpr std::uint32_t kPacket = 64;
    const int packets = static_cast<int>((n + kCaptures - 1) / kCaptures);
    const unsigned bytes = static_cast<unsigned>(ReadTransferPackets(packets)) * kPacket;
    if (ctx_->readbuffer_chunksize != bytes) ftdi_read_data_set_chunksize(ctx_, bytes);
  }

  // Handles USB events until both transfers are done; false when they
  // stopped moving for kReadTimeout first.
  bool WaitForTransfers(ftdi_transfer_control* out, ftdi_transfer_control* in) {
    auto progress = [&] { return out->offset + (in != nullptr ? in->offset : 0); };
    int last = progress();
    auto deadline = std::chrono::steady_clock::now() + kReadTimeout;
    while (!out->completed || (in != nullptr && !in->completed)) {
      timeval poll{0,
                   static_cast<suseconds_t>(
                       std::chrono::duration_cast<std::chrono::microseconds>(kEventPoll).count())};
      int* completed = !out->completed ? &out->completed : &in->completed;
      libusb_handle_events_timeout_completed(ctx_->usb_ctx, &poll, completed);
      const auto now = std::chrono::steady_clock::now();
      if (progress() != last) {
        last = progress();
        deadline = now + kReadTimeout;
      } else if (now >= deadline) {
        return false;
      }
    }
    return true;
  }

  // The bytes `transfer` moved, and its memory freed; a transfer still in
  // flight is cancelled first (-1), or kStillInFlight when it would not
  // cancel within kCancelWait (left to libusb, its memory with it).
  static constexpr int kStillInFlight = -2;
  static int Finish(ftdi_transfer_control* transfer, bool done) {
    if (done || transfer->completed) return ftdi_transfer_data_done(transfer);
    const auto deadline = std::chrono::steady_clock::now() + kCancelWait;
    while (!transfer->completed && std::chrono::steady_clock::now() < deadline) {
      libusb_cancel_transfer(transfer->transfer);
      timeval poll{0,
                   static_cast<suseconds_t>(
                       std::chrono::duration_cast<std::chrono::microseconds>(kCancelPoll).count())};
      libusb_handle_events_timeout_completed(transfer->ftdi->usb_ctx, &poll, &transfer->completed);
    }
    if (!transfer->completed) return kStillInFlight;
    // As ftdi_transfer_data_cancel frees what ftdi_*_submit made.
    libusb_free_transfer(transfer->transfer);
    std::free(transfer);
    return -1;
  }

  ftdi_context* ctx_;
  bool sync_ = false;
  bool had_mode_ = false;              // a bit mode was set since the open
  std::vector<std::uint8_t> pending_;  // captures fetched but not yet read
};

bool IsBoardAdapter(libusb_device* dev) {
  libusb_device_descriptor desc;
  if (libusb_get_device_descriptor(dev, &desc) != 0) return false;
  if (desc.idVendor != kFtdiVendorId) return false;
  return std::find(std::begin(kFtdiProductIds), std::end(kFtdiProductIds), desc.idProduct) !=
         std::end(kFtdiProductIds);
}

// Opens `dev` into `ctx`; what went wrong, if anything.
OpenFailure OpenDevice(ftdi_context* ctx, libusb_device* dev) {
  const int rc = ftdi_usb_open_dev(ctx, dev);
  if (rc >= 0) return {};
  int libusb_rc = LIBUSB_SUCCESS;
  if (rc == -4 || rc == -3 || rc == -5) {
    libusb_device_handle* handle = nullptr;
    libusb_rc = libusb_open(dev, &handle);
    if (libusb_rc == LIBUSB_SUCCESS) {
      if (rc != -4) {
        // The claim once more, as libftdi made it (the serial driver
        // detached for it and attached again).
        libusb_set_auto_detach_kernel_driver(handle, 1);
        libusb_rc = libusb_claim_interface(handle, 0);
        if (libusb_rc == LIBUSB_SUCCESS) libusb_release_interface(handle, 0);
      }
      libusb_close(handle);
    }
  }
  const OpenFailureReason reason = OpenFailureFromFtdi(rc, libusb_rc);
  if (reason == OpenFailureReason::kNoAdapter) return {.reason = reason};
  libusb_device_descriptor desc{};
  libusb_get_device_descriptor(dev, &desc);
  return {.reason = reason,
          .product_id = desc.idProduct,
          .bus = libusb_get_bus_number(dev),
          .address = libusb_get_device_address(dev)};
}

// Where the kernel describes USB devices, by their sysfs names ("1-1.4").
constexpr const char* kUsbDevicesDir = "/sys/bus/usb/devices/";
// Room for libftdi's strings; USB string descriptors hold at most 126
// characters.
constexpr int kStringRoom = 128;
// The most hub ports between a root hub and a device (USB 2.0, 4.1.1).
constexpr int kMostPortNumbers = 7;

// The kernel's name for `dev` in sysfs: bus, then the ports from the root
// hub, "1-1.4"; empty for a root hub.
std::string SysfsName(libusb_device* dev) {
  std::uint8_t ports[kMostPortNumbers];
  const int n = libusb_get_port_numbers(dev, ports, kMostPortNumbers);
  if (n <= 0) return "";
  std::string name = std::to_string(libusb_get_bus_number(dev)) + "-";
  for (int i = 0; i < n; ++i) name += (i > 0 ? "." : "") + std::to_string(ports[i]);
  return name;
}

// One line of a sysfs attribute, without its newline; empty when there is none.
std::string SysfsAttribute(const std::string& device, const char* attribute) {
  std::ifstream in(kUsbDevicesDir + device + "/" + attribute);
  std::string line;
  std::getline(in, line);
  return line;
}

// The tty that a serial driver made for `device`'s interfaces: a usb-serial
// port ("DEVICE:1.0/ttyUSB0") or a class tty ("DEVICE:1.0/tty/ttyACM0").
std::string TtyOf(const std::string& device) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& interface : fs::directory_iterator(kUsbDevicesDir + device, ec)) {
    if (!interface.path().filename().string().starts_with(device + ":")) continue;
    std::error_code inner;
    for (const auto& entry : fs::directory_iterator(interface.path(), inner)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("tty") && name.size() > 3) return "/dev/" + name;
      if (name != "tty") continue;
      std::error_code below;
      for (const auto& tty : fs::directory_iterator(entry.path(), below)) {
        return "/dev/" + tty.path().filename().string();
      }
    }
  }
  return "";
}

// What the list says of `dev`. With `strings`, the chip's own strings through
// libftdi, which opens the device for them (standard requests only: no
// driver is detached, no line moves) and falls back on sysfs when this user
// may not open it; without, sysfs's serial number alone, which is all an
// open's choice needs.
AdapterInfo Describe(ftdi_context* ctx, libusb_device* dev, bool strings) {
  libusb_device_descriptor desc{};
  libusb_get_device_descriptor(dev, &desc);
  AdapterInfo info{.bus = libusb_get_bus_number(dev),
                   .address = libusb_get_device_address(dev),
                   .vendor_id = desc.idVendor,
                   .product_id = desc.idProduct};
  const std::string sysfs = SysfsName(dev);
  info.serial = SysfsAttribute(sysfs, "serial");
  if (!strings) return info;
  libusb_device_handle* handle = nullptr;
  const int open_rc = libusb_open(dev, &handle);
  info.may_open = open_rc != LIBUSB_ERROR_ACCESS;
  if (open_rc == LIBUSB_SUCCESS) libusb_close(handle);
  char manufacturer[kStringRoom] = "";
  char description[kStringRoom] = "";
  char serial[kStringRoom] = "";
  if (open_rc == LIBUSB_SUCCESS &&
      ftdi_usb_get_strings(ctx, dev, manufacturer, kStringRoom, description, kStringRoom, serial,
                           kStringRoom) == 0) {
    info.manufacturer = manufacturer;
    info.description = description;
    info.serial = serial;
  } else {
    info.manufacturer = SysfsAttribute(sysfs, "manufacturer");
    info.description = SysfsAttribute(sysfs, "product");
  }
  info.tty = TtyOf(sysfs);
  return info;
}

// The FTDI devices on the bus with one of the board's chip ids, each with
// its description; the list holds a reference on each device until freed.
class FoundAdapters {
 public:
  FoundAdapters(ftdi_context* ctx, bool strings) {
    // Vendor and product 0 ask libftdi for all of the chip ids it knows,
    // which are the ones in kFtdiProductIds; filter again to be sure.
    if (ftdi_usb_find_all(ctx, &list_, 0, 0) <= 0) return;
    for (ftdi_device_list* entry = list_; entry != nullptr; entry = entry->next) {
      if (!IsBoardAdapter(entry->dev)) continue;
      devices_.push_back(entry->dev);
    }
    // In the order of their places on the bus, which libusb does not keep.
    std::sort(devices_.begin(), devices_.end(), [](libusb_device* a, libusb_device* b) {
      return std::pair(libusb_get_bus_number(a), libusb_get_device_address(a)) <
             std::pair(libusb_get_bus_number(b), libusb_get_device_address(b));
    });
    for (libusb_device* dev : devices_) infos_.push_back(Describe(ctx, dev, strings));
  }
  ~FoundAdapters() {
    if (list_ != nullptr) ftdi_list_free(&list_);
  }
  FoundAdapters(const FoundAdapters&) = delete;
  FoundAdapters& operator=(const FoundAdapters&) = delete;

  const std::vector<AdapterInfo>& infos() const { return infos_; }
  libusb_device* device(int i) const { return devices_[static_cast<std::size_t>(i)]; }

 private:
  ftdi_device_list* list_ = nullptr;
  std::vector<libusb_device*> devices_;
  std::vector<AdapterInfo> infos_;
};

class FtdiBackend final : public AdapterBackend {
 public:
  FT_STATUS Open(int index, std::unique_ptr<AdapterDevice>* device) override {
    last_open_failure = {.reason = OpenFailureReason::kNoAdapter};
    if (index < 0) return FT_DEVICE_NOT_FOUND;
    ftdi_context* ctx = ftdi_new();  // null when libusb finds no USB at all
    if (ctx == nullptr) return FT_DEVICE_NOT_FOUND;
    // The default (AUTO_DETACH_SIO_MODULE) would take the board's serial port
    // away for good after the first burst.
    ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    ctx->usb_read_timeout = kUsbReadTimeoutMs;
    {
      const FoundAdapters found(ctx, false);
      const int count = static_cast<int>(found.infos().size());
      int chosen = -1;
      if (index > 0) {
        chosen = index < count ? index : -1;
      } else {
        const AdapterChoice choice = AdapterChoiceFromEnvironment();
        OpenFailureReason why = OpenFailureReason::kNoAdapter;
        chosen = PickAdapter(found.infos(), choice, &why);
        if (chosen < 0) {
          last_open_failure.reason = why;
          if (why != OpenFailureReason::kNoAdapter) last_open_failure.adapters = found.infos();
          if (const char* text = std::getenv(kAdapterVariable); text != nullptr)
            last_open_failure.choice = text;
        }
      }
      if (chosen >= 0) last_open_failure = OpenDevice(ctx, found.device(chosen));
    }
    const FT_STATUS status = StatusFromOpenFailure(last_open_failure.reason);
    if (status != FT_OK) {
      ftdi_free(ctx);
      return status;
    }
    *device = std::make_unique<FtdiDevice>(ctx);
    return FT_OK;
  }

  std::vector<AdapterInfo> ListAdapters() override {
    ftdi_context* ctx = ftdi_new();
    if (ctx == nullptr) return {};
    std::vector<AdapterInfo> infos = FoundAdapters(ctx, true).infos();
    ftdi_free(ctx);
    return infos;
  }

  // As Open finds them: sysfs's serial numbers, no device opened.
  std::vector<AdapterInfo> ChoosableAdapters() override {
    ftdi_context* ctx = ftdi_new();
    if (ctx == nullptr) return {};
    std::vector<AdapterInfo> infos = FoundAdapters(ctx, false).infos();
    ftdi_free(ctx);
    return infos;
  }
};

}  // namespace

std::unique_ptr<AdapterBackend> MakeFtdiAdapterBackend() {
  return std::make_unique<FtdiBackend>();
}

void ResetFtdiBackend() {
  last_open_failure = {};
}

OpenFailure LastOpenFailure() {
  return last_open_failure;
}

OpenFailureReason OpenFailureFromFtdi(int ftdi_rc, int libusb_rc) {
  // ftdi_usb_open_dev in libftdi 1.5: -4 libusb_open failed; -8 the kernel
  // refused to detach its serial driver (EPERM) and then setting the
  // configuration or claiming the interface failed; -3 and -5 setting the
  // configuration or claiming the interface failed, which means another
  // program or the kernel's driver holds it, unless the device has gone in
  // between; -12 the configuration could not be read because the device has
  // gone.
  switch (ftdi_rc) {
    case -4:
      if (libusb_rc == LIBUSB_ERROR_ACCESS) return OpenFailureReason::kNoPermission;
      if (libusb_rc == LIBUSB_ERROR_NO_DEVICE) return OpenFailureReason::kNoAdapter;
      return OpenFailureReason::kOther;
    case -8:
      return OpenFailureReason::kNoPermission;
    case -3:
    case -5:
      if (libusb_rc == LIBUSB_ERROR_NO_DEVICE) return OpenFailureReason::kNoAdapter;
      return OpenFailureReason::kBusy;
    case -12:
      return OpenFailureReason::kNoAdapter;
  }
  return OpenFailureReason::kOther;
}

}  // namespace pelorin::usb
