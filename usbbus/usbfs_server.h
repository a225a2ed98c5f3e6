// The virtual board on a virtual USB bus: an umockdev test bed with the
// board's FT232R at bus 1, address 2, whose usbfs node answers the ioctls
// that libusb issues as the kernel would, and whose serial driver's tty,
// /dev/ttyUSB0 in the test bed's sysfs and /dev, leads to the board's
// serial port. On demand a second FTDI adapter sits beside it.
//
// Owns the test bed (its sysfs entries and /dev/bus/usb node), the ioctl
// handler, the state of the device's one interface (claimed or not, the
// kernel's serial driver bound or not) and the URBs in flight, by address.
// The transfers themselves go to the chip model (usb_ft232r.h). What the
// kernel would log about the interface (the serial driver detached and
// attached again, claims and releases) goes to usb.log in the board's
// directory, one line each.
//
// umockdev 0.17 serves the node's ioctls on a thread of its own; the program
// that runs the command (usb_board_main.cc) keeps its main loop running for
// the removal of the device on an unplug. Programs see the bus only when
// started with umockdev's preload (PreloadEnvironment).
#ifndef PELORIN_USBBUS_USBFS_SERVER_H_
#define PELORIN_USBBUS_USBFS_SERVER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pelorin::sim {

class VirtualBoard;

inline constexpr const char* kUsbLogFile = "usb.log";
// The kernel's driver for the FT232R's serial port.
inline constexpr const char* kSerialDriver = "ftdi_sio";

// The faults of the bus, beyond the board's own options.
struct UsbBusOptions {
  bool unplugged = false;      // no device on the bus
  bool busy = false;           // another program holds the interface
  bool no_permission = false;  // the node may not be opened
  std::optional<std::uint64_t> unplug_after_bytes;
  // The board's unplug-after=N, on the bus: the adapter is pulled after N
  // claims of its interface (the bursts of the tool), the next one failing.
  std::optional<std::uint64_t> unplug_after_claims;
  // DISCONNECT_CLAIM answers ENOTTY, as before Linux 3.8: libusb then
  // detaches the driver with GETDRIVER and IOCTL(DISCONNECT) and claims.
  bool no_disconnect_claim = false;
  // A second FTDI adapter on the bus (address 3, /dev/ttyUSB1) with this
  // serial number and nothing behind its pins; its usb.log lines start with
  // "SERIAL: ", and every vendor request it gets is logged.
  std::optional<std::string> second_adapter;
};

// Takes the bus's own options out of the comma-separated `text` (the part
// after DIR) and returns the rest, for the board. Null with `*error` for a
// bad value.
std::optional<std::string> TakeUsbBusOptions(const std::string& text, UsbBusOptions* options,
                                             std::string* error);

class UsbfsServer {
 public:
  // Sets UMOCKDEV_DIR in this process's environment for the programs it
  // starts. Null with `*error` when the test bed cannot be made.
  static std::unique_ptr<UsbfsServer> Make(VirtualBoard* board, const UsbBusOptions& options,
                                           std::string* error);
  // Removes the test bed's directory; one server per process, destroyed as
  // the process ends (see the source on umockdev's finalizing).
  ~UsbfsServer();

  // LD_PRELOAD's value for a program that is to see the bus.
  static std::string PreloadEnvironment();

  struct Impl;

 private:
  explicit UsbfsServer(std::unique_ptr<Impl> impl, std::unique_ptr<Impl> second = nullptr);
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<Impl> second_;  // the second adapter, when there is one
};

}  // namespace pelorin::sim

#endif  // PELORIN_USBBUS_USBFS_SERVER_H_
