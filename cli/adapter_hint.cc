#include "cli/adapter_hint.h"

#include <cstdio>

namespace pelorin::cli {
namespace {

// "the FTDI adapter 0403:6001 (/dev/bus/usb/001/005)"
std::string AdapterName(const usb::OpenFailure& failure) {
  char text[80];
  std::snprintf(text, sizeof text, "the FTDI adapter %04x:%04x (/dev/bus/usb/%03d/%03d)",
                static_cast<unsigned>(usb::kFtdiVendorId),
                static_cast<unsigned>(failure.product_id), failure.bus, failure.address);
  return text;
}

}  // namespace

std::string AdapterHint(const usb::OpenFailure& failure) {
  switch (failure.reason) {
    case usb::OpenFailureReason::kNoPermission:
      return "pelorin-cli: " + AdapterName(failure) +
             " is plugged in, but this user may not open it: install the udev rule " +
             kUdevRuleName + ", then unplug the board and plug it in again";
    case usb::OpenFailureReason::kBusy:
      return "pelorin-cli: " + AdapterName(failure) +
             " is plugged in, but another program holds it: end that program and try again";
    case usb::OpenFailureReason::kNone:
    case usb::OpenFailureReason::kNoAdapter:
    case usb::OpenFailureReason::kOther:
      break;
  }
  return "";
}

}  // namespace pelorin::cli
