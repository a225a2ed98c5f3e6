// Port descriptors: "COM3:9600,N,8,1" taken apart into a device name and a
// mode text.
//
// A pure function over text, used by SerialOpen. It never looks at devices
// or at the environment; which device a name means is device_path.h's job.
#ifndef PELORIN_SERIAL_DESCRIPTOR_H_
#define PELORIN_SERIAL_DESCRIPTOR_H_

#include <string>
#include <string_view>

namespace pelorin::serial {

// The prefix of a device-namespace name, as in "\\.\COM12".
inline constexpr std::string_view kDeviceNamespacePrefix = "\\\\.\\";

struct PortDescriptor {
  std::string device_name;  // empty when the descriptor has no colon at 5, 6 or 7
  std::string mode_text;    // everything after that colon
  bool operator==(const PortDescriptor&) const = default;
};

// A colon at character 5 (counted from 1) gives the four characters before it
// as the device name; a colon at 6 or 7 gives the five or six characters
// before it behind the device-namespace prefix. The tests run in that order
// and a later match replaces an earlier one, so "COM3::9600" names "\\.\COM3:".
PortDescriptor SplitDescriptor(std::string_view descriptor);

}  // namespace pelorin::serial

#endif  // PELORIN_SERIAL_DESCRIPTOR_H_
