#include "usb/adapter_list.h"

#include <cstdio>
#include <cstdlib>

#include "usb/platform_texts.h"

namespace pelorin::usb {
namespace {

constexpr int kFtdiVendor = 0x0403;
// USB bus numbers and device addresses fit three decimal digits.
constexpr int kMostUsbNumber = 999;

// A decimal number of 1 to 3 digits, within 1..kMostUsbNumber.
std::optional<int> UsbNumber(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > kMostUsbNumber) return std::nullopt;
  return value;
}

// "serial:PL4R7N01 at /dev/bus/usb/001/002, serial:... at ..."
std::string AdapterNames(const std::vector<AdapterInfo>& adapters) {
  std::string names;
  for (const AdapterInfo& adapter : adapters) {
    if (!names.empty()) names += ", ";
    const std::string place = AdapterPlace(adapter.bus, adapter.address);
    names += AdapterChoiceText(adapter) + (place.empty() ? "" : " at " + place);
  }
  return names;
}

// "the FTDI adapter 0403:6001 (/dev/bus/usb/001/005)"
std::string AdapterName(const OpenFailure& failure) {
  char id[16];
  std::snprintf(id, sizeof id, "%04x:%04x", static_cast<unsigned>(kFtdiVendor),
                static_cast<unsigned>(failure.product_id));
  const std::string place = AdapterPlace(failure.bus, failure.address);
  return std::string("the FTDI adapter ") + id + (place.empty() ? "" : " (" + place + ")");
}

}  // namespace

std::string UsbNodePath(int bus, int address) {
  char path[40];
  std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", bus, address);
  return path;
}

std::string AdapterChoiceText(const AdapterInfo& adapter) {
  if (!adapter.serial.empty()) return "serial:" + adapter.serial;
  char text[24];
  std::snprintf(text, sizeof text, "usb:%03d/%03d", adapter.bus, adapter.address);
  return text;
}

std::optional<AdapterChoice> ParseAdapterChoice(const char* value, std::string* error) {
  const std::string_view text = value == nullptr ? std::string_view() : std::string_view(value);
  AdapterChoice choice;
  if (text.empty()) return choice;
  if (text.starts_with("serial:") && text.size() > 7) {
    choice.kind = AdapterChoice::Kind::kSerial;
    choice.serial = std::string(text.substr(7));
    return choice;
  }
  if (text.starts_with("usb:") && !UsbChoiceRefusal().empty()) {
    *error = std::string(kAdapterVariable) + "=" + std::string(text) + ": " + UsbChoiceRefusal();
    return std::nullopt;
  }
  if (text.starts_with("usb:")) {
    const std::string_view numbers = text.substr(4);
    const std::size_t slash = numbers.find('/');
    const std::optional<int> bus = UsbNumber(numbers.substr(0, slash));
    const std::optional<int> address =
        slash == std::string_view::npos ? std::nullopt : UsbNumber(numbers.substr(slash + 1));
    if (bus && address) {
      choice.kind = AdapterChoice::Kind::kUsb;
      choice.bus = *bus;
      choice.address = *address;
      return choice;
    }
  }
  *error = std::string(kAdapterVariable) + "=" + std::string(text) +
           " names no adapter: use serial:XXXX (its serial number) or usb:BBB/DDD (its bus and "
           "device number); pelorin-cli adapters lists them";
  return std::nullopt;
}

AdapterChoice AdapterChoiceFromEnvironment() {
  const char* value = std::getenv(kAdapterVariable);
  std::string error;
  if (std::optional<AdapterChoice> choice = ParseAdapterChoice(value, &error)) return *choice;
  // Matches nothing: no bus number is 0.
  return {.kind = AdapterChoice::Kind::kUsb, .bus = 0, .address = 0};
}

bool ChoiceNames(const AdapterChoice& choice, const AdapterInfo& adapter) {
  switch (choice.kind) {
    case AdapterChoice::Kind::kNone:
      return false;
    case AdapterChoice::Kind::kSerial:
      return choice.serial == adapter.serial;
    case AdapterChoice::Kind::kUsb:
      return choice.bus == adapter.bus && choice.address == adapter.address;
  }
  return false;
}

int PickAdapter(const std::vector<AdapterInfo>& adapters, const AdapterChoice& choice,
                OpenFailureReason* why) {
  if (choice.kind != AdapterChoice::Kind::kNone) {
    for (std::size_t i = 0; i < adapters.size(); ++i) {
      if (ChoiceNames(choice, adapters[i])) return static_cast<int>(i);
    }
    *why = OpenFailureReason::kNoChosenAdapter;
    return -1;
  }
  if (adapters.size() == 1) return 0;
  *why = adapters.empty() ? OpenFailureReason::kNoAdapter : OpenFailureReason::kSeveralAdapters;
  return -1;
}

std::string OpenFailureText(const OpenFailure& failure) {
  switch (failure.reason) {
    case OpenFailureReason::kNoAdapter:
      return "no FTDI adapter is plugged in " + NoAdapterHint();
    case OpenFailureReason::kNoPermission:
      return AdapterName(failure) +
             " is plugged in, but this user may not open it: " + NoPermissionHint();
    case OpenFailureReason::kBusy:
      return AdapterName(failure) +
             " is plugged in, but another program holds it: end that program and try again";
    case OpenFailureReason::kSeveralAdapters:
      return std::to_string(failure.adapters.size()) + " FTDI adapters are plugged in (" +
             AdapterNames(failure.adapters) + ") and none was touched: set " + kAdapterVariable +
             " to the board's, as in " + kAdapterVariable + "=" +
             AdapterChoiceText(failure.adapters.front());
    case OpenFailureReason::kNoChosenAdapter:
      return std::string(kAdapterVariable) + "=" + failure.choice +
             " names no adapter that is plugged in (" +
             (failure.adapters.empty() ? std::string("none is")
                                       : "found: " + AdapterNames(failure.adapters)) +
             ")";
    case OpenFailureReason::kNone:
    case OpenFailureReason::kOther:
      break;
  }
  return "";
}

FT_STATUS StatusFromOpenFailure(OpenFailureReason reason) {
  switch (reason) {
    case OpenFailureReason::kNone:
      return FT_OK;
    // The vendor's library lists no device that it may not open, so a board
    // whose adapter is held elsewhere or forbidden to this user is not found.
    case OpenFailureReason::kNoAdapter:
    case OpenFailureReason::kNoPermission:
    case OpenFailureReason::kBusy:
    // Several adapters and no choice, or a choice that names none: the
    // board's adapter is not known, and no other is opened in its place.
    case OpenFailureReason::kSeveralAdapters:
    case OpenFailureReason::kNoChosenAdapter:
      return FT_DEVICE_NOT_FOUND;
    case OpenFailureReason::kOther:
      return FT_DEVICE_NOT_OPENED;
  }
  return FT_OTHER_ERROR;
}

}  // namespace pelorin::usb
