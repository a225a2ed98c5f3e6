// The real adapter on Windows: the board's FTDI chip through FTDI's D2XX
// driver, ftd2xx.dll, loaded at the first open (d2xx_library.h). The driver
// keeps the captures of a synchronous write in its own buffer, so writes go
// out whole; a read waits for all it asks for, up to the read timeout.
// The driver's device list (FT_CreateDeviceInfoList, FT_GetDeviceInfoDetail)
// gives the adapters; index 0 opens the board's among them (PickAdapter:
// the one PELORIN_ADAPTER=serial:XXXX names, or the only one) by its serial
// number (FT_OpenEx), index n > 0 the n-th. The driver names no USB bus and
// address, so a choice "usb:BBB/DDD" names no adapter here.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "seams/error_box.h"
#include "usb/ftdi_backend.h"
#include "usb/win32/d2xx_library.h"

namespace pelorin::usb {
namespace {

namespace lib = d2xx_library;

// How long a read may wait for captures that have not arrived yet, and a
// write for the driver to take its bytes.
constexpr ULONG kReadTimeoutMs = 1000;
constexpr ULONG kWriteTimeoutMs = 1000;

OpenFailure last_open_failure;

OpenFailure FailureFor(OpenFailureReason reason) {
  OpenFailure failure;
  failure.reason = reason;
  return failure;
}

// The library, loaded once for the program's life; null calls when it is
// missing or lacks one of the six calls.
struct Library {
  bool tried = false;
  bool told = false;  // the missing driver has been reported
  lib::Calls calls;
};

Library& TheLibrary() {
  static Library library;
  return library;
}

template <typename Fn>
Fn Find(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

const lib::Calls* Calls() {
  Library& library = TheLibrary();
  if (!library.tried) {
    library.tried = true;
    if (HMODULE module = ::LoadLibraryA(lib::kLibraryName)) {
      lib::Calls& c = library.calls;
      c.open = Find<lib::OpenFn>(module, "FT_Open");
      c.close = Find<lib::CloseFn>(module, "FT_Close");
      c.read = Find<lib::ReadFn>(module, "FT_Read");
      c.write = Find<lib::WriteFn>(module, "FT_Write");
      c.set_baud_rate = Find<lib::SetBaudRateFn>(module, "FT_SetBaudRate");
      c.set_bit_mode = Find<lib::SetBitModeFn>(module, "FT_SetBitMode");
      c.open_ex = Find<lib::OpenExFn>(module, "FT_OpenEx");
      c.set_latency_timer = Find<lib::SetLatencyTimerFn>(module, "FT_SetLatencyTimer");
      c.set_timeouts = Find<lib::SetTimeoutsFn>(module, "FT_SetTimeouts");
      c.purge = Find<lib::PurgeFn>(module, "FT_Purge");
      c.create_device_info_list =
          Find<lib::CreateDeviceInfoListFn>(module, "FT_CreateDeviceInfoList");
      c.get_device_info_detail = Find<lib::GetDeviceInfoDetailFn>(module, "FT_GetDeviceInfoDetail");
      c.get_com_port_number = Find<lib::GetComPortNumberFn>(module, "FT_GetComPortNumber");
    }
  }
  const lib::Calls& c = library.calls;
  if (c.open && c.close && c.read && c.write && c.set_baud_rate && c.set_bit_mode) return &c;
  if (!library.told) {
    library.told = true;
    seams::ShowErrorBox(std::string(lib::kLibraryName) +
                        " could not be loaded: the FTDI driver (D2XX) is not installed");
  }
  return nullptr;
}

class D2xxDevice final : public AdapterDevice {
 public:
  D2xxDevice(const lib::Calls& calls, lib::Handle handle) : calls_(calls), handle_(handle) {}
  ~D2xxDevice() override {
    if (handle_ != nullptr) Close();
  }

  FT_STATUS SetBitMode(std::uint8_t mask, std::uint8_t mode) override {
    const bool was_sync = std::exchange(sync_, mode == FT_BITMODE_SYNC_BITBANG);
    const bool had_mode = std::exchange(had_mode_, true);
    const FT_STATUS status = calls_.set_bit_mode(handle_, mask, mode);
    // On an adapter kept open between bursts, what the chip had for the host
    // in another mode (pin samples) is not a capture of the writes to come;
    // an open has just emptied its buffers.
    if (status == FT_OK && sync_ && had_mode && !was_sync && calls_.purge) {
      return calls_.purge(handle_, lib::kPurgeReceive);
    }
    return status;
  }
  FT_STATUS SetBaudRate(std::uint32_t rate) override { return calls_.set_baud_rate(handle_, rate); }
  FT_STATUS SetLatencyTimer(std::uint8_t timer_ms) override {
    return calls_.set_latency_timer ? calls_.set_latency_timer(handle_, timer_ms)
                                    : FT_STATUS{FT_OK};
  }
  FT_STATUS Write(const std::uint8_t* data, std::uint32_t n, std::uint32_t* written) override {
    DWORD done = 0;
    const FT_STATUS status = calls_.write(handle_, const_cast<std::uint8_t*>(data), n, &done);
    *written = done;
    return status;
  }
  FT_STATUS Read(std::uint8_t* data, std::uint32_t n, std::uint32_t* read) override {
    DWORD done = 0;
    const FT_STATUS status = calls_.read(handle_, data, n, &done);
    *read = done;
    // A read the timeout cut short is a failed burst, as on libftdi.
    return status == FT_OK && done < n ? FT_IO_ERROR : status;
  }
  FT_STATUS Close() override {
    const FT_STATUS status = calls_.close(handle_);
    handle_ = nullptr;
    return status;
  }

 private:
  const lib::Calls& calls_;
  lib::Handle handle_;
  bool sync_ = false;
  bool had_mode_ = false;
};

// "COMn" for the adapter with serial number `serial`, "" when the driver
// names none or the adapter cannot be opened.
std::string ComPortOf(const lib::Calls& calls, std::string serial) {
  if (!calls.open_ex || !calls.get_com_port_number || serial.empty()) return "";
  lib::Handle handle = nullptr;
  if (calls.open_ex(serial.data(), lib::kOpenBySerialNumber, &handle) != FT_OK) return "";
  LONG number = -1;
  const bool named = calls.get_com_port_number(handle, &number) == FT_OK && number > 0;
  calls.close(handle);
  return named ? "COM" + std::to_string(number) : "";
}

// The driver's list of FTDI devices with one of the board's chip ids.
std::vector<AdapterInfo> DriverList(const lib::Calls& calls) {
  std::vector<AdapterInfo> adapters;
  DWORD count = 0;
  if (!calls.create_device_info_list || !calls.get_device_info_detail ||
      calls.create_device_info_list(&count) != FT_OK) {
    return adapters;
  }
  for (DWORD i = 0; i < count; ++i) {
    DWORD flags = 0, type = 0, id = 0, location = 0;
    char serial[lib::kSerialNumberBytes + 1] = {};
    char description[lib::kDescriptionBytes + 1] = {};
    lib::Handle unused = nullptr;
    if (calls.get_device_info_detail(i, &flags, &type, &id, &location, serial, description,
                                     &unused) != FT_OK) {
      continue;
    }
    AdapterInfo info;
    info.vendor_id = static_cast<int>(id >> 16);
    info.product_id = static_cast<int>(id & 0xFFFF);
    info.manufacturer = "FTDI";
    info.description = description;
    info.serial = serial;
    bool board_chip = info.vendor_id == kFtdiVendorId;
    board_chip = board_chip && std::find(std::begin(kFtdiProductIds), std::end(kFtdiProductIds),
                                         info.product_id) != std::end(kFtdiProductIds);
    if (board_chip) adapters.push_back(info);
  }
  return adapters;
}

class D2xxBackend final : public AdapterBackend {
 public:
  FT_STATUS Open(int index, std::unique_ptr<AdapterDevice>* device) override {
    // Without the driver no open is tried: its one line (Calls) says why.
    last_open_failure = {};
    const lib::Calls* calls = Calls();
    if (calls == nullptr) return FT_DEVICE_NOT_FOUND;
    last_open_failure = FailureFor(OpenFailureReason::kNoAdapter);
    if (index < 0) return FT_DEVICE_NOT_FOUND;
    lib::Handle handle = nullptr;
    FT_STATUS status = FT_DEVICE_NOT_FOUND;
    const std::vector<AdapterInfo> adapters = DriverList(*calls);
    int chosen = -1;
    if (!calls->create_device_info_list || !calls->get_device_info_detail) {
      // A library without the device list: the driver's own numbering.
      status = calls->open(index, &handle);
    } else if (index > 0) {
      chosen = index < static_cast<int>(adapters.size()) ? index : -1;
    } else {
      OpenFailureReason why = OpenFailureReason::kNoAdapter;
      chosen = PickAdapter(adapters, AdapterChoiceFromEnvironment(), &why);
      if (chosen < 0) {
        last_open_failure.reason = why;
        if (why != OpenFailureReason::kNoAdapter) last_open_failure.adapters = adapters;
        if (const char* text = std::getenv(kAdapterVariable); text != nullptr)
          last_open_failure.choice = text;
      }
    }
    if (chosen >= 0) {
      std::string serial = adapters[chosen].serial;
      status = !serial.empty() && calls->open_ex
                   ? calls->open_ex(serial.data(), lib::kOpenBySerialNumber, &handle)
                   : calls->open(chosen, &handle);
      if (status != FT_OK) last_open_failure = FailureFor(OpenFailureReason::kOther);
    }
    // The driver does not say why it could not open a device it lists, so
    // there is nothing to hint at beyond the status.
    if (status != FT_OK) return status;
    last_open_failure = {};
    if (calls->set_timeouts) calls->set_timeouts(handle, kReadTimeoutMs, kWriteTimeoutMs);
    *device = std::make_unique<D2xxDevice>(*calls, handle);
    return FT_OK;
  }

  std::vector<AdapterInfo> ListAdapters() override {
    const lib::Calls* calls = Calls();
    return calls == nullptr ? std::vector<AdapterInfo>() : DriverList(*calls);
  }
  // Each adapter's COM port, which the driver tells only of an open adapter
  // (one another program holds shows none).
  void AddSerialLines(std::vector<AdapterInfo>& adapters) override {
    const lib::Calls* calls = Calls();
    if (calls == nullptr) return;
    for (AdapterInfo& adapter : adapters) adapter.tty = ComPortOf(*calls, adapter.serial);
  }
};

}  // namespace

std::unique_ptr<AdapterBackend> MakeFtdiAdapterBackend() {
  return std::make_unique<D2xxBackend>();
}

void ResetFtdiBackend() {
  last_open_failure = {};
  TheLibrary().told = false;
}

OpenFailure LastOpenFailure() {
  return last_open_failure;
}

}  // namespace pelorin::usb
