#include "serial/descriptor.h"

namespace pelorin::serial {

PortDescriptor SplitDescriptor(std::string_view descriptor) {
  PortDescriptor parts;
  auto colon_at = [descriptor](std::size_t position) {
    return descriptor.size() >= position && descriptor[position - 1] == ':';
  };
  auto take = [&](std::size_t position, std::string_view prefix) {
    parts.device_name = std::string(prefix) + std::string(descriptor.substr(0, position - 1));
    parts.mode_text = std::string(descriptor.substr(position));
  };
  if (colon_at(5)) take(5, "");
  if (colon_at(6)) take(6, kDeviceNamespacePrefix);
  if (colon_at(7)) take(7, kDeviceNamespacePrefix);
  return parts;
}

}  // namespace pelorin::serial
