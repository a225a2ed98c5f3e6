// The usbfs server's state, shared by its two halves: usbfs_server.cc (the
// test bed, the poll node, the entry points umockdev and the main loop call,
// a server's making and end) and usbfs_ioctls.cc (the answers to the node's
// ioctls and read(), one handler per request). Nothing outside usbbus/
// includes it. The threads that run each member and the locks each takes:
// usbfs_server.h.
#ifndef PELORIN_USBBUS_USBFS_SERVER_IMPL_H_
#define PELORIN_USBBUS_USBFS_SERVER_IMPL_H_

#include <sys/ioctl.h>
#include <umockdev.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>

#include "usbbus/test_bed_record.h"
#include "usbbus/usb_ft232r.h"
#include "usbbus/usbfs_server.h"

namespace pelorin::usbbus {

// A claim refused because another client holds the interface is asked again
// every kClaimRetryMs, kClaimTries times (a quarter of a second in all),
// before the refusal is answered: time for the bus to hear of a holder that
// has gone.
inline constexpr guint kClaimRetryMs = 10;
inline constexpr int kClaimTries = 25;

struct UsbfsServer::Impl {
  // Set by Make before the node is served; read by every thread after.
  UsbBusOptions options;
  sim::VirtualBoard* board = nullptr;  // null for the second adapter
  Place place = kBoardPlace;
  std::string log_prefix;  // in front of each usb.log line: "" for the board's adapter
  UMockdevTestbed* testbed = nullptr;
  UMockdevIoctlBase* handler = nullptr;
  GMainContext* main_context = nullptr;
  std::unique_ptr<UsbFt232r> chip;
  int log_fd = -1;
  // The adapters' claims of the programs on this bus (kLockFolder).
  std::string lock_dir;

  // Guards what follows, down to poll_mu.
  std::mutex mu;
  // URBs in flight, by the chip's id for them: whose they are, and the URB
  // and its buffer as resolved at submission (null for a synchronous
  // control transfer, which waits in its ioctl).
  struct Urb {
    UMockdevIoctlClient* client;
    std::uint64_t client_addr;  // the URB's address in the client
    UMockdevIoctlData* urb;
    UMockdevIoctlData* buffer;  // null for an empty one
  };
  std::map<std::uint64_t, Urb> urbs;
  std::uint64_t next_id = 1;
  // Completions taken from the chip while another client reaped.
  std::deque<UsbCompletion> parked;
  // Each open node's position for read(), which gives the descriptors.
  std::map<UMockdevIoctlClient*, std::size_t> read_at;
  bool driver_bound = true;
  UMockdevIoctlClient* claimed_by = nullptr;
  // claimed_by while a vanished client's claim lingers (claim-linger):
  // no client's address.
  UMockdevIoctlClient* lingering_claim();
  // Lets go of a lingering claim after the option's time (main loop).
  void EndClaimLater();
  // Claims answered later because another client holds the interface: how
  // often each was tried.
  std::map<UMockdevIoctlClient*, int> claim_tries;
  bool removed = false;

  // The tty of the adapter's serial driver, a link to the board's serial
  // port, as a terminal device (tty_ioctls.cc): the handler of its ioctls,
  // and the modem lines the host drives (TIOCM_DTR, TIOCM_RTS), raised as at
  // a tty's first open. tty_mu guards tty_lines; it is taken alone.
  UMockdevIoctlBase* tty_handler = nullptr;
  std::mutex tty_mu;
  int tty_lines = TIOCM_DTR | TIOCM_RTS;

  // The node is a FIFO whose other end is held here. libusb waits in poll()
  // for the node to be writable, which usbfs reports while a URB is
  // reapable, and umockdev does not emulate poll(): so the FIFO is kept full
  // except while a URB waits to be reaped, or once the device is gone.
  // poll_mu guards what follows; it is the last lock taken (the chip's
  // reapable hook takes it with the chip's lock held).
  int poll_fd = -1;
  std::mutex poll_mu;
  int reapable = 0;  // completions not yet handed to their client or dropped
  bool ready = true;
  bool unplugged = false;
  void SetReady(bool want);  // poll_mu held
  void OnReapable();         // the chip's reapable hook
  void OnUnplugged();        // the chip's unplugged hook
  void Taken();              // a completion handed over or dropped
  bool MakePollNode(const std::string& node, std::string* error);

  // The next completion of `client`'s URBs, or with `id` of that one only;
  // those of other clients are parked for them, those of clients gone are
  // dropped. `mu` held.
  std::optional<UsbCompletion> TakeCompletion(UMockdevIoctlClient* client, std::uint64_t id);
  void ReleaseUrb(std::map<std::uint64_t, Urb>::iterator it);  // `mu` held
  // Adds the adapter to the test bed and serves its node.
  bool Attach(std::string* error);
  // Stops serving the node and lets go of the URBs in flight.
  void Detach();

  void Log(const std::string& line);

  // Answers the ioctl that `client` waits in, now or (a claim tried again
  // later) from the main loop. Always true: the call is answered here.
  bool Handle(UMockdevIoctlClient* client);
  bool HandleRead(UMockdevIoctlClient* client);
  // Answers an ioctl of the tty (kTtyIoctls). Always true.
  bool HandleTty(UMockdevIoctlClient* client);
  int Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  int Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  int Discard(UMockdevIoctlClient* client, std::uint64_t client_addr);
  int Claim(UMockdevIoctlClient* client, const char* except_driver);
  // The kernel lets go of a claim as the holder's node closes, before a
  // later program can ask; umockdev tells of a closed or dropped client only
  // once its main loop gets to it. So a claim refused because another client
  // holds the interface is asked again after a while, a few times, before
  // the refusal is answered. True when it will be.
  bool ClaimLater(UMockdevIoctlClient* client);
  int Release(UMockdevIoctlClient* client);
  int Control(UMockdevIoctlClient* client, UMockdevIoctlData* arg, long* result);
  // The node was closed, or the program that had it open ended: as the
  // kernel does, its URBs are discarded and its claim released.
  void Vanish(UMockdevIoctlClient* client);
  // The device leaves the test bed after an unplug (main loop).
  void Remove();
};

// The servers that may still be called. umockdev's thread calls the
// handlers until they are disconnected, which may be while a server is
// being destroyed: each call holds the shared lock and finds its server
// here first. Never destroyed, so that a late call still finds the lock.
struct Servers {
  std::shared_mutex mu;
  std::set<const void*> alive;
};
Servers& LiveServers();

// The part of a client's memory at `offset` in `data`, `len` bytes; null
// when the client's pointer leads nowhere.
UMockdevIoctlData* Resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t len);

}  // namespace pelorin::usbbus

#endif  // PELORIN_USBBUS_USBFS_SERVER_IMPL_H_
