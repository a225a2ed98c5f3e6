#include "usb/d2xx_unit.h"

#include "seams/error_box.h"

namespace pelorin::usb {

FT_HANDLE AdapterHandle = nullptr;
std::uint32_t AdapterBaudRate = 0;
std::array<std::uint8_t, kAdapterBufferSize> AdapterTxBuffer{};
std::array<std::uint8_t, kAdapterBufferSize> AdapterRxBuffer{};
FT_STATUS AdapterLastStatus = FT_OK;
std::uint32_t AdapterFailures = 0;

const std::array<const char*, 18> AdapterStatusTexts = {
    "",
    " - Invalid handle...",
    " - Device not found...",
    " - Device not opened...",
    " - General IO error...",
    " - Insufficient resources...",
    " - Invalid parameter...",
    " - Invalid baud rate...",
    " Device not opened for erase...",
    " Device not opened for write...",
    " - Failed to write...",
    " - EEPROM read failed...",
    " - EEPROM write failed...",
    " - EEPROM erase failed...",
    " - EEPROM not present...",
    " - EEPROM not programmed...",
    " - Invalid arguments...",
    " - Other error ...",
};

namespace {

// A count outside the buffers would read or write past them; such a call
// goes to the adapter as a count of 0 and fails there or moves nothing.
std::uint32_t BufferCount(std::int32_t n) {
  if (n < 0) return 0;
  return static_cast<std::uint32_t>(n) > kAdapterBufferSize ? kAdapterBufferSize
                                                            : static_cast<std::uint32_t>(n);
}

}  // namespace

FT_STATUS AdapterOpen() {
  FT_STATUS status = FT_Open(0, &AdapterHandle);
  AdapterReportError("FT_Open", status);
  return status;
}

FT_STATUS AdapterClose() {
  FT_STATUS status = FT_Close(AdapterHandle);
  AdapterReportError("FT_Close", status);
  return status;
}

std::uint32_t AdapterRead(std::int32_t n) {
  std::uint32_t count = 0;
  AdapterLastStatus = FT_Read(AdapterHandle, AdapterRxBuffer.data(), BufferCount(n), &count);
  AdapterReportError("FT_Read", AdapterLastStatus);
  return count;
}

std::uint32_t AdapterWrite(std::int32_t n) {
  std::uint32_t count = 0;
  AdapterLastStatus = FT_Write(AdapterHandle, AdapterTxBuffer.data(), BufferCount(n), &count);
  AdapterReportError("FT_Write", AdapterLastStatus);
  return count;
}

FT_STATUS AdapterSetBaudRate() {
  FT_STATUS status = FT_SetBaudRate(AdapterHandle, AdapterBaudRate);
  AdapterReportError("FT_SetBaudRate", status);
  return status;
}

FT_STATUS AdapterSetBitMode(std::uint8_t mask, std::uint8_t mode) {
  FT_STATUS status = FT_SetBitMode(AdapterHandle, mask, mode);
  AdapterReportError("FT_SetBitMode ", status);
  return status;
}

std::string AdapterErrorText(const std::string& name, FT_STATUS status) {
  if (status == 0 || status >= AdapterStatusTexts.size()) return "";
  return name + AdapterStatusTexts[status];
}

void AdapterReportError(const std::string& name, FT_STATUS status) {
  if (status == FT_OK) return;
  ++AdapterFailures;
  seams::ShowErrorBox(AdapterErrorText(name, status));
}

}  // namespace pelorin::usb
