// The test adapter for Windows: an ftd2xx.dll whose one adapter is the
// virtual board (virtual_board.h) without its running program, so that the
// tool's Windows backend (usb/win32/) drives the same adapter model, chip
// model and state directory as the Linux tests. It exports the D2XX calls
// that backend looks up, with the argument lists of FTDI's programmer's
// guide.
//
// PELORIN_TEST_ADAPTER=DIR[,option...] names the board as the text after
// "virtual:" does (a drive path, Z:\... under Wine); unset, the library has
// no adapter. The board is made at the first call that needs it and lives
// until the process ends; PELORIN_ADAPTER_TRACE traces its calls.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "sim/virtual_backend.h"
#include "sim/virtual_board.h"
#include "usb/backend.h"

namespace {

namespace usb = pelorin::usb;

using Handle = void*;
using Status = ULONG;

// The board's adapter as the driver lists it.
constexpr const char* kSerialNumber = "PLR00001";
constexpr const char* kDescription = "FT232R USB UART";
constexpr DWORD kDeviceType = 5;         // FT_DEVICE_232R
constexpr DWORD kDeviceId = 0x04036001;  // vendor 0403, product 6001
constexpr DWORD kOpenBySerialNumber = 1;
constexpr LONG kComPort = 3;

std::mutex mutex;
std::unique_ptr<usb::AdapterBackend> backend;  // made at the first open
bool tried = false;

usb::AdapterBackend* Backend() {
  if (!tried) {
    tried = true;
    const char* options = std::getenv("PELORIN_TEST_ADAPTER");
    if (options != nullptr && options[0] != '\0') {
      std::string why;
      backend = pelorin::sim::MakeVirtualAdapterBackend(options, &why);
      if (!backend) std::fprintf(stderr, "test adapter: %s\n", why.c_str());
    }
  }
  return backend.get();
}

// Whether the board has an adapter on the bus at all, for the device list.
bool Plugged() {
  const char* options = std::getenv("PELORIN_TEST_ADAPTER");
  if (options == nullptr || options[0] == '\0') return false;
  std::string why;
  const auto parsed = pelorin::sim::ParseBoardOptions(options, &why);
  return parsed && !parsed->unplugged;
}

usb::AdapterDevice* DeviceOf(Handle handle) {
  return static_cast<usb::AdapterDevice*>(handle);
}

Status OpenFirst(Handle* handle) {
  if (handle == nullptr) return usb::FT_INVALID_PARAMETER;
  usb::AdapterBackend* board = Backend();
  if (board == nullptr) return usb::FT_DEVICE_NOT_FOUND;
  std::unique_ptr<usb::AdapterDevice> device;
  const Status status = board->Open(0, &device);
  if (status == usb::FT_OK) *handle = device.release();
  return status;
}

}  // namespace

extern "C" {

__declspec(dllexport) Status WINAPI FT_Open(int device_number, Handle* handle) {
  const std::lock_guard lock(mutex);
  if (device_number != 0) return usb::FT_DEVICE_NOT_FOUND;
  return OpenFirst(handle);
}

__declspec(dllexport) Status WINAPI FT_OpenEx(void* arg, DWORD flags, Handle* handle) {
  const std::lock_guard lock(mutex);
  if (flags != kOpenBySerialNumber || arg == nullptr ||
      std::strcmp(static_cast<const char*>(arg), kSerialNumber) != 0) {
    return usb::FT_DEVICE_NOT_FOUND;
  }
  return OpenFirst(handle);
}

__declspec(dllexport) Status WINAPI FT_Close(Handle handle) {
  const std::lock_guard lock(mutex);
  if (handle == nullptr) return usb::FT_INVALID_HANDLE;
  const Status status = DeviceOf(handle)->Close();
  delete DeviceOf(handle);
  return status;
}

__declspec(dllexport) Status WINAPI
    FT_Read(Handle handle, void* buffer, DWORD bytes_to_read, DWORD* bytes_returned) {
  const std::lock_guard lock(mutex);
  if (handle == nullptr) return usb::FT_INVALID_HANDLE;
  std::uint32_t got = 0;
  const Status status =
      DeviceOf(handle)->Read(static_cast<std::uint8_t*>(buffer), bytes_to_read, &got);
  *bytes_returned = got;
  return status;
}

__declspec(dllexport) Status WINAPI
    FT_Write(Handle handle, void* buffer, DWORD bytes_to_write, DWORD* bytes_written) {
  const std::lock_guard lock(mutex);
  if (handle == nullptr) return usb::FT_INVALID_HANDLE;
  std::uint32_t done = 0;
  const Status status =
      DeviceOf(handle)->Write(static_cast<const std::uint8_t*>(buffer), bytes_to_write, &done);
  *bytes_written = done;
  return status;
}

__declspec(dllexport) Status WINAPI FT_SetBaudRate(Handle handle, ULONG baud_rate) {
  const std::lock_guard lock(mutex);
  if (handle == nullptr) return usb::FT_INVALID_HANDLE;
  return DeviceOf(handle)->SetBaudRate(baud_rate);
}

__declspec(dllexport) Status WINAPI FT_SetBitMode(Handle handle, UCHAR mask, UCHAR mode) {
  const std::lock_guard lock(mutex);
  if (handle == nullptr) return usb::FT_INVALID_HANDLE;
  return DeviceOf(handle)->SetBitMode(mask, mode);
}

__declspec(dllexport) Status WINAPI FT_SetLatencyTimer(Handle handle, UCHAR timer_ms) {
  const std::lock_guard lock(mutex);
  if (handle == nullptr) return usb::FT_INVALID_HANDLE;
  return DeviceOf(handle)->SetLatencyTimer(timer_ms);
}

// The model keeps no samples of other modes for the host: nothing to purge.
__declspec(dllexport) Status WINAPI FT_Purge(Handle handle, ULONG) {
  return handle == nullptr ? usb::FT_INVALID_HANDLE : usb::FT_OK;
}

// The model answers at once: captures are there as soon as their write is.
__declspec(dllexport) Status WINAPI FT_SetTimeouts(Handle handle, ULONG, ULONG) {
  return handle == nullptr ? usb::FT_INVALID_HANDLE : usb::FT_OK;
}

__declspec(dllexport) Status WINAPI FT_CreateDeviceInfoList(DWORD* device_count) {
  const std::lock_guard lock(mutex);
  if (device_count == nullptr) return usb::FT_INVALID_PARAMETER;
  *device_count = Plugged() ? 1 : 0;
  return usb::FT_OK;
}

__declspec(dllexport) Status WINAPI
    FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id, DWORD* location,
                           void* serial_number, void* description, Handle* handle) {
  const std::lock_guard lock(mutex);
  if (index != 0 || !Plugged()) return usb::FT_DEVICE_NOT_FOUND;
  if (flags != nullptr) *flags = 0;
  if (type != nullptr) *type = kDeviceType;
  if (id != nullptr) *id = kDeviceId;
  if (location != nullptr) *location = 0x12;  // bus 1, port 2
  if (serial_number != nullptr) std::strcpy(static_cast<char*>(serial_number), kSerialNumber);
  if (description != nullptr) std::strcpy(static_cast<char*>(description), kDescription);
  if (handle != nullptr) *handle = nullptr;
  return usb::FT_OK;
}

// The board's serial line is COM3, as the window's tests link it.
__declspec(dllexport) Status WINAPI FT_GetComPortNumber(Handle handle, LONG* com_port) {
  const std::lock_guard lock(mutex);
  if (handle == nullptr || com_port == nullptr) return usb::FT_INVALID_HANDLE;
  *com_port = kComPort;
  return usb::FT_OK;
}

}  // extern "C"
