// The bus's own options (UsbBusOptions), taken out of DIR's option list.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "usbbus/usbfs_server.h"

namespace pelorin::usbbus {
namespace {

bool ParseCount(std::string_view text, std::uint64_t* value) {
  if (text.empty() || text.size() > 15) return false;
  std::uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *value = result;
  return true;
}

}  // namespace

std::optional<std::string> TakeUsbBusOptions(const std::string& text, UsbBusOptions* options,
                                             std::string* error) {
  std::string rest;
  std::string_view all = text;
  bool first = true;
  while (true) {
    const std::size_t comma = all.find(',');
    const std::string_view item = all.substr(0, comma);
    bool ours = true;
    if (item == "unplugged") {
      options->unplugged = true;
    } else if (item == "busy") {
      options->busy = true;
    } else if (item == "no-permission") {
      options->no_permission = true;
    } else if (item == "async-samples") {
      options->async_samples = true;
    } else if (item == "no-disconnect-claim") {
      options->no_disconnect_claim = true;
    } else if (item == "unplug-after" || item.starts_with("unplug-after=")) {
      std::uint64_t n = 0;
      if (!item.starts_with("unplug-after=") || !ParseCount(item.substr(13), &n)) {
        *error = "usb board option \"" + std::string(item) +
                 "\": unplug-after needs a number of bursts, as in unplug-after=3";
        return std::nullopt;
      }
      options->unplug_after_claims = n;
    } else if (item.starts_with("unplug-after-bytes")) {
      std::uint64_t n = 0;
      if (!item.starts_with("unplug-after-bytes=") || !ParseCount(item.substr(19), &n)) {
        *error = "usb board option \"" + std::string(item) +
                 "\": unplug-after-bytes needs a number of bytes, as in unplug-after-bytes=4096";
        return std::nullopt;
      }
      options->unplug_after_bytes = n;
    } else if (item.starts_with("short-read")) {
      std::uint64_t n = 0;
      if (!item.starts_with("short-read=") || !ParseCount(item.substr(11), &n) || n == 0) {
        *error = "usb board option \"" + std::string(item) +
                 "\": short-read needs the number of a claim, from 1, as in short-read=1";
        return std::nullopt;
      }
      options->short_read_claim = n;
    } else if (item.starts_with("claim-linger")) {
      std::uint64_t n = 0;
      if (!item.starts_with("claim-linger=") || !ParseCount(item.substr(13), &n)) {
        *error = "usb board option \"" + std::string(item) +
                 "\": claim-linger needs a number of milliseconds, as in claim-linger=100";
        return std::nullopt;
      }
      options->claim_linger_ms = n;
    } else if (item.starts_with("latency-floor")) {
      std::uint64_t n = 0;
      if (!item.starts_with("latency-floor=") || !ParseCount(item.substr(14), &n) || n == 0 ||
          n > 255) {
        *error = "usb board option \"" + std::string(item) +
                 "\": latency-floor needs milliseconds from 1 to 255, as in latency-floor=200";
        return std::nullopt;
      }
      options->latency_floor_ms = static_cast<std::uint8_t>(n);
    } else if (item.starts_with("second-adapter")) {
      const std::string_view serial = item.substr(std::min<std::size_t>(item.size(), 15));
      if (!item.starts_with("second-adapter=") || serial.empty() ||
          serial.find_first_not_of(
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") !=
              std::string_view::npos) {
        *error = "usb board option \"" + std::string(item) +
                 "\": second-adapter needs a serial number of letters and digits, as in "
                 "second-adapter=FT0THER1";
        return std::nullopt;
      }
      options->second_adapter = std::string(serial);
    } else {
      ours = false;
    }
    if (!ours) {
      if (!first) rest += ',';
      rest += item;
      first = false;
    }
    if (comma == std::string_view::npos) break;
    all.remove_prefix(comma + 1);
  }
  return rest;
}

}  // namespace pelorin::usbbus
