// What the umockdev test bed shows of an FTDI adapter on bus 1: its place
// (address, root hub port, the tty its serial driver gives it), its sysfs
// and udev entries in umockdev's record format, and the remove uevent that
// the programs on the bus listening for udev's events hear on an unplug.
//
// Text in, text out, and one datagram per listener: it holds no state and
// knows nothing of the server, its clients or the chip.
#ifndef PELORIN_USBBUS_TEST_BED_RECORD_H_
#define PELORIN_USBBUS_TEST_BED_RECORD_H_

#include <string>

namespace pelorin::usbbus {

// The kernel's driver for the FT232R's serial port.
inline constexpr const char* kSerialDriver = "ftdi_sio";

// Where an adapter sits on bus 1: its address and root hub port, and the
// tty its serial driver gives it. The board's is at address 2 on port 1; a
// second adapter (UsbBusOptions::second_adapter) at address 3 on port 2.
inline constexpr int kBusNumber = 1;
struct Place {
  int address;
  const char* port;  // the kernel's name for it, "1-1"
  const char* tty;   // "ttyUSB0"
  std::string SysPath() const {
    return std::string("/devices/pci0000:00/0000:00:14.0/usb1/") + port;
  }
  std::string DevNode() const {
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", kBusNumber, address);
    return node;
  }
};
inline constexpr Place kBoardPlace = {2, "1-1", "ttyUSB0"};
inline constexpr Place kSecondPlace = {3, "1-2", "ttyUSB1"};
// The sysfs and udev entries of an adapter at `place` with serial number
// `serial`, in umockdev's record format: the USB device, its interface bound
// to the serial driver, and the driver's port with its tty (/dev/ttyUSBn).
std::string DeviceRecord(const Place& place, const std::string& serial);

// Sends the device's remove uevent to every program on the bus that listens
// for them: umockdev's preload turns their udev monitors into sockets named
// event<N> in the test bed's root `root`, which take libudev's monitor
// messages (a 40-byte header, then NUL-separated KEY=value properties).
void SendRemoveUevent(const std::string& root, const std::string& sys_path,
                      const std::string& dev_node);

}  // namespace pelorin::usbbus

#endif  // PELORIN_USBBUS_TEST_BED_RECORD_H_
