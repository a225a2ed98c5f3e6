#include "usb/d2xx.h"

#include <map>
#include <memory>
#include <utility>

#include "usb/backend.h"

namespace pelorin::usb {
namespace {

struct Layer {
  std::unique_ptr<AdapterBackend> backend;
  // Open devices by handle token. Tokens count up from 1 and are never
  // reused, so a stale handle cannot name a later device.
  std::map<std::uintptr_t, std::unique_ptr<AdapterDevice>> open;
  std::uintptr_t next_token = 1;
};

Layer& TheLayer() {
  static Layer layer;
  return layer;
}

AdapterBackend& Backend() {
  Layer& layer = TheLayer();
  if (!layer.backend) layer.backend = MakeAbsentAdapterBackend();
  return *layer.backend;
}

AdapterDevice* Find(FT_HANDLE handle) {
  auto& open = TheLayer().open;
  auto it = open.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == open.end() ? nullptr : it->second.get();
}

void CloseAll() {
  for (auto& [token, device] : TheLayer().open) device->Close();
  TheLayer().open.clear();
}

}  // namespace

void InstallAdapterBackend(std::unique_ptr<AdapterBackend> backend) {
  CloseAll();
  TheLayer().backend = std::move(backend);
}

void ResetAdapterLayer() {
  CloseAll();
  Layer& layer = TheLayer();
  layer.backend.reset();
  layer.next_token = 1;
}

std::vector<AdapterInfo> ListAdapters() {
  return Backend().ListAdapters();
}

std::vector<AdapterInfo> ChoosableAdapters() {
  return Backend().ChoosableAdapters();
}

void AddSerialLines(std::vector<AdapterInfo>& adapters) {
  Backend().AddSerialLines(adapters);
}

FT_STATUS FT_Open(int device_number, FT_HANDLE* handle) {
  if (handle == nullptr) return FT_INVALID_PARAMETER;
  std::unique_ptr<AdapterDevice> device;
  FT_STATUS status = Backend().Open(device_number, &device);
  if (status != FT_OK) return status;
  if (!device) return FT_OTHER_ERROR;
  Layer& layer = TheLayer();
  std::uintptr_t token = layer.next_token++;
  layer.open.emplace(token, std::move(device));
  *handle = reinterpret_cast<FT_HANDLE>(token);
  return FT_OK;
}

FT_STATUS FT_Close(FT_HANDLE handle) {
  auto& open = TheLayer().open;
  auto it = open.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == open.end()) return FT_INVALID_HANDLE;
  FT_STATUS status = it->second->Close();
  open.erase(it);
  return status;
}

FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, std::uint32_t bytes_to_read,
                  std::uint32_t* bytes_returned) {
  AdapterDevice* device = Find(handle);
  if (device == nullptr) return FT_INVALID_HANDLE;
  if (buffer == nullptr || bytes_returned == nullptr) return FT_INVALID_PARAMETER;
  *bytes_returned = 0;
  return device->Read(static_cast<std::uint8_t*>(buffer), bytes_to_read, bytes_returned);
}

FT_STATUS FT_Write(FT_HANDLE handle, const void* buffer, std::uint32_t bytes_to_write,
                   std::uint32_t* bytes_written) {
  AdapterDevice* device = Find(handle);
  if (device == nullptr) return FT_INVALID_HANDLE;
  if (buffer == nullptr || bytes_written == nullptr) return FT_INVALID_PARAMETER;
  *bytes_written = 0;
  return device->Write(static_cast<const std::uint8_t*>(buffer), bytes_to_write, bytes_written);
}

FT_STATUS FT_SetBaudRate(FT_HANDLE handle, std::uint32_t baud_rate) {
  AdapterDevice* device = Find(handle);
  if (device == nullptr) return FT_INVALID_HANDLE;
  return device->SetBaudRate(baud_rate);
}

FT_STATUS FT_SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) {
  AdapterDevice* device = Find(handle);
  if (device == nullptr) return FT_INVALID_HANDLE;
  return device->SetBitMode(mask, mode);
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, std::uint8_t timer_ms) {
  AdapterDevice* device = Find(handle);
  if (device == nullptr) return FT_INVALID_HANDLE;
  if (timer_ms < kMinLatencyTimerMs) return FT_INVALID_PARAMETER;
  return device->SetLatencyTimer(timer_ms);
}

namespace {

class AbsentBackend final : public AdapterBackend {
 public:
  FT_STATUS Open(int, std::unique_ptr<AdapterDevice>*) override { return FT_DEVICE_NOT_FOUND; }
};

}  // namespace

std::unique_ptr<AdapterBackend> MakeAbsentAdapterBackend() {
  return std::make_unique<AbsentBackend>();
}

}  // namespace pelorin::usb
