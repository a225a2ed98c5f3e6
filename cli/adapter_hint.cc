#include "cli/adapter_hint.h"

namespace pelorin::cli {

std::string AdapterHint(const usb::OpenFailure& failure) {
  const std::string text = usb::OpenFailureText(failure);
  return text.empty() ? text : "pelorin-cli: " + text;
}

}  // namespace pelorin::cli
