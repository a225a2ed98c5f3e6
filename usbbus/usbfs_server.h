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
// Programs see the bus only when started with umockdev's preload
// (PreloadEnvironment).
//
// Modules: this header (the options and the server's life),
// usbfs_server_impl.h (the server's state, for the two halves below),
// usbfs_server.cc (the test bed, the poll node, the entry points),
// usbfs_ioctls.cc (one handler per ioctl, in a table), tty_ioctls.cc (the
// tty's ioctls, in a table: a terminal device to any program), bus_options.cc
// (the options' text), test_bed_record.h (the adapter's sysfs and udev
// entries).
//
// Threads. Three threads call into a server, and each entry point runs on
// one of them:
//  - umockdev's thread (umockdev 0.17 serves the node on a thread of its
//    own) runs every handler of the node: OnIoctl (Impl::Handle, each ioctl
//    a call of a handler in kIoctls), OnRead (Impl::HandleRead), OnWrite,
//    OnClientConnected and OnClientClosed (Impl::Vanish), and the tty's
//    OnTtyIoctl (Impl::HandleTty, kTtyIoctls);
//  - the main loop (the default GMainContext, which the program that runs
//    the command, usb_board_main.cc, keeps running) runs the claims tried
//    again later (Impl::ClaimLater's retries, which call Impl::Handle or
//    Impl::Vanish) and the device's removal after an unplug (Impl::Remove);
//    OnClientFinalized (Impl::Vanish) runs on whichever of these two threads
//    lets go of a client's last reference;
//  - the chip's thread (UsbFt232r's own) calls the hooks: reapable
//    (Impl::OnReapable), unplugged (Impl::OnUnplugged, then Impl::Remove
//    handed to the main loop) and log (Impl::Log).
// Make runs before the command starts and the destructor after it ended,
// on the program's own thread (the one that then runs the main loop).
//
// Locks, in the one order in which they are taken: a thread holding one may
// take those below it, never one above it.
//  1. LiveServers().mu: shared by every entry point for its whole call, so
//     that a server cannot go while it is being called; exclusive while a
//     server is added or taken away.
//  2. Impl::mu: the interface (claimed by, the serial driver bound), the
//     URBs in flight, the parked completions, the read positions, the claim
//     tries.
//  3. UsbFt232r's own lock: taken inside each of its calls (Submit, Reap,
//     Discard, gone ...); its reapable and unplugged hooks run with it held.
//  4. Impl::poll_mu: the poll node's fill and the count of reapable
//     completions.
//  Impl::tty_mu, the tty's modem lines, is taken alone under 1 and held for
//  no call.
// The waits: UsbFt232r::Claim runs on the chip's thread behind every
// transfer queued before it and is waited for (RunOnChip), with no lock of
// the bus held (Impl::Claim takes the interface first, then waits); a
// synchronous control transfer (Impl::Control) waits for its completion,
// polling with no lock held. UsbFt232r::Release waits for nothing: a client
// that releases the interface or goes (Impl::Vanish, however it went) loses
// its claim and what it left in the chip's FIFOs at once, so a client killed
// with its synchronous captures unread stalls nobody. The rule: nothing
// waits on the chip's thread while holding a lock of the bus (1 or 2),
// since the chip's thread may be moving seconds of pin time before it gets
// to the task, and every other client's call waits meanwhile.
#ifndef PELORIN_USBBUS_USBFS_SERVER_H_
#define PELORIN_USBBUS_USBFS_SERVER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pelorin::sim {
class VirtualBoard;
}  // namespace pelorin::sim

namespace pelorin::usbbus {

inline constexpr const char* kUsbLogFile = "usb.log";
// The folder in the test bed for the adapters' claims of the programs on
// the bus.
inline constexpr const char* kLockFolder = "pelorin-locks";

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
  // A client that ends holding the interface keeps it this many
  // milliseconds after its node closes, as a kernel that has not yet reaped
  // the dead program's files; a claim meanwhile is refused as busy (and
  // asked again, Impl::ClaimLater).
  std::optional<std::uint64_t> claim_linger_ms;
  // The adapter samples its pins into its FIFO to the host in asynchronous
  // bit-bang (UsbFt232r::Options::async_samples).
  bool async_samples = false;
  // The first read of the Nth claim ends short, with none of its captures
  // (UsbFt232r::Options::short_read_claim).
  std::optional<std::uint64_t> short_read_claim;
  // The adapter's latency timer runs out no sooner than this
  // (UsbFt232r::Options::latency_floor_ms).
  std::uint8_t latency_floor_ms = 0;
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
  // umockdev sets UMOCKDEV_DIR in this process's environment for the
  // programs it starts; the claims' folder (kLockFolder in the test bed) is
  // LockDir(), which the caller puts in their environment as
  // PELORIN_LOCK_DIR (this process's own environment is never changed once
  // threads run: a getenv on another thread would read it as it moves).
  // Null with `*error` when the test bed cannot be made.
  static std::unique_ptr<UsbfsServer> Make(sim::VirtualBoard* board, const UsbBusOptions& options,
                                           std::string* error);
  // Removes the test bed's directory; one server per process, destroyed as
  // the process ends (see the source on umockdev's finalizing).
  ~UsbfsServer();

  // LD_PRELOAD's value for a program that is to see the bus.
  static std::string PreloadEnvironment();
  // The folder of the adapters' claims of the programs on this bus.
  const std::string& LockDir() const;

  struct Impl;

 private:
  explicit UsbfsServer(std::unique_ptr<Impl> impl, std::unique_ptr<Impl> second = nullptr);
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<Impl> second_;  // the second adapter, when there is one
};

}  // namespace pelorin::usbbus

#endif  // PELORIN_USBBUS_USBFS_SERVER_H_
