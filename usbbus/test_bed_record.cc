#include "usbbus/test_bed_record.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "usbbus/usb_ft232r.h"

namespace pelorin::usbbus {
namespace {

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char two[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

// MurmurHash2 (Austin Appleby, seed 0), the hash with which udev's monitor
// messages name their subsystem and device type for the receivers' socket
// filters.
std::uint32_t Murmur2(std::string_view text) {
  constexpr std::uint32_t kM = 0x5bd1e995;
  std::uint32_t h = static_cast<std::uint32_t>(text.size());
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t len = text.size();
  for (; len >= 4; data += 4, len -= 4) {
    std::uint32_t k;
    std::memcpy(&k, data, 4);
    k *= kM;
    k ^= k >> 24;
    k *= kM;
    h = (h * kM) ^ k;
  }
  switch (len) {
    case 3:
      h ^= static_cast<std::uint32_t>(data[2]) << 16;
      [[fallthrough]];
    case 2:
      h ^= static_cast<std::uint32_t>(data[1]) << 8;
      [[fallthrough]];
    case 1:
      h ^= data[0];
      h *= kM;
  }
  h ^= h >> 13;
  h *= kM;
  return h ^ (h >> 15);
}

}  // namespace

std::string DeviceRecord(const Place& place, const std::string& serial) {
  const std::string sys_path = place.SysPath();
  const std::string dev_node = place.DevNode();
  std::vector<std::uint8_t> descriptors = DeviceDescriptor();
  const std::vector<std::uint8_t> config = ConfigurationDescriptor();
  descriptors.insert(descriptors.end(), config.begin(), config.end());
  char ids[128];
  std::snprintf(ids, sizeof ids, "%04x/%04x/%x", kUsbVendorId, kUsbProductId, kUsbBcdDevice);
  std::string r;
  r += "P: " + sys_path + "\n";
  r += "N: " + dev_node.substr(5) + "=" + Hex(descriptors) + "\n";
  r += "E: DEVNAME=" + dev_node + "\n";
  r += "E: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\n";
  r += std::string("E: PRODUCT=") + ids + "\n";
  r += "E: TYPE=0/0/0\nE: BUSNUM=001\nE: DEVNUM=" + dev_node.substr(dev_node.size() - 3) + "\n";
  r += "E: ID_VENDOR_ID=0403\nE: ID_MODEL_ID=6001\n";
  r += "A: busnum=" + std::to_string(kBusNumber) + "\n";
  r += "A: devnum=" + std::to_string(place.address) + "\n";
  r += "A: idVendor=0403\nA: idProduct=6001\nA: bcdDevice=0600\n";
  r += "A: bConfigurationValue=1\nA: bNumConfigurations=1\nA: bNumInterfaces= 1\n";
  r += "A: bMaxPacketSize0=8\nA: bDeviceClass=00\nA: speed=12\nA: devpath=1\n";
  r += std::string("A: manufacturer=") + kUsbManufacturer + "\n";
  r += std::string("A: product=") + kUsbProduct + "\n";
  r += "A: serial=" + serial + "\n";
  r += "H: descriptors=" + Hex(descriptors) + "\n";
  r += "\n";
  const std::string interface = sys_path + "/" + place.port + ":1.0";
  r += "P: " + interface + "\n";
  r += "E: DEVTYPE=usb_interface\nE: DRIVER=" + std::string(kSerialDriver) + "\nE: SUBSYSTEM=usb\n";
  r += "A: bInterfaceNumber=00\nA: bInterfaceClass=ff\nA: bNumEndpoints=02\n";
  r += "\n";
  r += "P: " + interface + "/" + place.tty + "\n";
  r += "E: DRIVER=" + std::string(kSerialDriver) + "\nE: SUBSYSTEM=usb-serial\n";
  r += "A: port_number=0\n";
  r += "\n";
  r += "P: " + interface + "/" + place.tty + "/tty/" + place.tty + "\n";
  r += "N: " + std::string(place.tty) + "\n";
  r += "E: DEVNAME=/dev/" + std::string(place.tty) + "\nE: SUBSYSTEM=tty\n";
  r += "A: dev=188:" + std::string(place.tty + 6) + "\n";
  return r;
}

void SendRemoveUevent(const std::string& root, const std::string& sys_path,
                      const std::string& dev_node) {
  static unsigned seqnum = 0;
  std::string properties;
  for (const std::string& p : {std::string("ACTION=remove"), "DEVPATH=" + sys_path,
                               std::string("SUBSYSTEM=usb"), "SEQNUM=" + std::to_string(++seqnum),
                               "DEVNAME=" + dev_node, std::string("DEVTYPE=usb_device")}) {
    properties += p;
    properties += '\0';
  }
  struct Header {
    char prefix[8];
    std::uint32_t magic, header_size, properties_off, properties_len;
    std::uint32_t subsystem_hash, devtype_hash, tag_bloom_hi, tag_bloom_lo;
  } header = {};
  std::memcpy(header.prefix, "libudev", 8);
  header.magic = htonl(0xfeedcafe);
  header.header_size = sizeof header;
  header.properties_off = sizeof header;
  header.properties_len = static_cast<std::uint32_t>(properties.size());
  header.subsystem_hash = htonl(Murmur2("usb"));
  header.devtype_hash = htonl(Murmur2("usb_device"));
  std::string message(reinterpret_cast<const char*>(&header), sizeof header);
  message += properties;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("event") || name.size() == 5 ||
        name.find_first_not_of("0123456789", 5) != std::string::npos) {
      continue;
    }
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", entry.path().c_str());
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    // A listener that has gone refuses; the others each get the message.
    if (sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&addr),
               sizeof addr) < 0) {
      if (errno == ECONNREFUSED) unlink(addr.sun_path);
    }
    close(fd);
  }
}

}  // namespace pelorin::usbbus
