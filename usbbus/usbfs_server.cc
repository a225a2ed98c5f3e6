#include "usbbus/usbfs_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string_view>

#include "sim/virtual_board.h"
#include "usbbus/usb_ft232r.h"

namespace pelorin::sim {
namespace {

// Where an adapter sits on bus 1: its address and root hub port, and the
// tty its serial driver gives it. The board's is at address 2 on port 1; a
// second adapter (UsbBusOptions::second_adapter) at address 3 on port 2.
constexpr int kBusNumber = 1;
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
constexpr Place kBoardPlace = {2, "1-1", "ttyUSB0"};
constexpr Place kSecondPlace = {3, "1-2", "ttyUSB1"};
// A file that nobody, root included, may open for writing: the kernel's
// sysfs answers EACCES for a write-open of a file without write permission.
constexpr const char* kNoWriteFile = "/sys/devices/system/cpu/online";

// What GET_CAPABILITIES reports (linux/usbdevice_fs.h): whole transfers in
// one URB, continuation of bulk transfers, reaping after a disconnect.
constexpr std::uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                        USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                        USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// A claim refused because another client holds the interface is asked again
// every kClaimRetryMs, kClaimTries times (a quarter of a second in all),
// before the refusal is answered: time for the bus to hear of a holder that
// has gone.
constexpr guint kClaimRetryMs = 10;
constexpr int kClaimTries = 25;

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char two[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

// The sysfs and udev entries of an adapter at `place` with serial number
// `serial`, in umockdev's record format: the USB device, its interface bound
// to the serial driver, and the driver's port with its tty (/dev/ttyUSBn).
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

// Sends the device's remove uevent to every program on the bus that listens
// for them: umockdev's preload turns their udev monitors into sockets named
// event<N> in the test bed's root, which take libudev's monitor messages
// (a 40-byte header, then NUL-separated KEY=value properties).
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

struct UsbfsServer::Impl {
  UsbBusOptions options;
  VirtualBoard* board = nullptr;  // null for the second adapter
  Place place = kBoardPlace;
  std::string log_prefix;  // in front of each usb.log line: "" for the board's adapter
  UMockdevTestbed* testbed = nullptr;
  UMockdevIoctlBase* handler = nullptr;
  GMainContext* main_context = nullptr;
  std::unique_ptr<UsbFt232r> chip;
  int log_fd = -1;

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
  // Claims answered later because another client holds the interface: how
  // often each was tried.
  std::map<UMockdevIoctlClient*, int> claim_tries;
  bool removed = false;

  // The node is a FIFO whose other end is held here. libusb waits in poll()
  // for the node to be writable, which usbfs reports while a URB is
  // reapable, and umockdev does not emulate poll(): so the FIFO is kept full
  // except while a URB waits to be reaped, or once the device is gone.
  int poll_fd = -1;
  std::mutex poll_mu;
  int reapable = 0;  // completions not yet handed to their client or dropped
  bool ready = true;
  bool unplugged = false;
  void SetReady(bool want) {  // poll_mu held
    if (poll_fd < 0 || want == ready) return;
    char page[4096] = {};
    const ssize_t n = want ? read(poll_fd, page, sizeof page) : write(poll_fd, page, sizeof page);
    if (n == static_cast<ssize_t>(sizeof page)) ready = want;
  }
  void OnReapable() {
    std::lock_guard lock(poll_mu);
    ++reapable;
    SetReady(true);
  }
  void OnUnplugged() {
    std::lock_guard lock(poll_mu);
    unplugged = true;
    SetReady(true);
  }
  void Taken() {
    std::lock_guard lock(poll_mu);
    if (--reapable == 0 && !unplugged) SetReady(false);
  }
  // The next completion of `client`'s URBs, or with `id` of that one only;
  // those of other clients are parked for them, those of clients gone are
  // dropped. `mu` held.
  std::optional<UsbCompletion> TakeCompletion(UMockdevIoctlClient* client, std::uint64_t id);
  void ReleaseUrb(std::map<std::uint64_t, Urb>::iterator it) {  // `mu` held
    if (it->second.buffer != nullptr) g_object_unref(it->second.buffer);
    if (it->second.urb != nullptr) g_object_unref(it->second.urb);
    urbs.erase(it);
  }
  bool MakePollNode(const std::string& node, std::string* error);
  // Adds the adapter to the test bed and serves its node.
  bool Attach(std::string* error);
  // Stops serving the node and lets go of the URBs in flight.
  void Detach();

  void Log(const std::string& line) {
    if (log_fd < 0) return;
    const std::string text = log_prefix + line + "\n";
    if (write(log_fd, text.data(), text.size()) < 0) return;  // the log is for the tests only
  }

  bool Handle(UMockdevIoctlClient* client);
  bool HandleRead(UMockdevIoctlClient* client);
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
  void Remove();
};

namespace {

UMockdevIoctlData* Resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t len) {
  GError* error = nullptr;
  UMockdevIoctlData* out = umockdev_ioctl_data_resolve(data, offset, len, &error);
  if (error != nullptr) g_error_free(error);
  return out;
}

// Calls `fill` on the `T` the ioctl's argument points to; -EFAULT if none.
template <typename T, typename F>
int WithArg(UMockdevIoctlData* arg, F fill) {
  UMockdevIoctlData* d = Resolve(arg, 0, sizeof(T));
  if (d == nullptr) return -EFAULT;
  int rc = fill(reinterpret_cast<T*>(d->data));
  g_object_unref(d);
  return rc;
}

// The servers that may still be called. umockdev's thread calls the
// handlers below until they are disconnected, which may be while a server
// is being destroyed: each call holds the shared lock and finds its server
// here first. Never destroyed, so that a late call still finds the lock.
struct Servers {
  std::shared_mutex mu;
  std::set<const void*> alive;
};
Servers& LiveServers() {
  static Servers* servers = new Servers;
  return *servers;
}

gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer impl) {
  std::shared_lock lock(LiveServers().mu);
  if (LiveServers().alive.count(impl) == 0) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  return static_cast<UsbfsServer::Impl*>(impl)->Handle(client);
}

gboolean OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer impl) {
  std::shared_lock lock(LiveServers().mu);
  if (LiveServers().alive.count(impl) == 0) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  return static_cast<UsbfsServer::Impl*>(impl)->HandleRead(client);
}

gboolean OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
  umockdev_ioctl_client_complete(client, -1, EINVAL);  // usbfs has no write()
  return TRUE;
}

void OnClientClosed(GObject* client, GParamSpec*, gpointer impl) {
  std::shared_lock lock(LiveServers().mu);
  if (LiveServers().alive.count(impl) == 0) return;
  if (umockdev_ioctl_client_get_connected(UMOCKDEV_IOCTL_CLIENT(client))) return;
  // The program closed the node or ended between two calls.
  static_cast<UsbfsServer::Impl*>(impl)->Vanish(UMOCKDEV_IOCTL_CLIENT(client));
}

// umockdev 0.17 drops a client whose program ended while one of its calls
// was being answered (the answer cannot be written) without closing it or
// telling so: its last reference goes, and this is all that is heard of it.
void OnClientFinalized(gpointer impl, GObject* client) {
  std::shared_lock lock(LiveServers().mu);
  if (LiveServers().alive.count(impl) == 0) return;
  static_cast<UsbfsServer::Impl*>(impl)->Vanish(reinterpret_cast<UMockdevIoctlClient*>(client));
}

// What umockdev 0.17 says as it drops such a client, on standard error of
// the program on the bus; OnClientFinalized deals with it, so it is not
// passed on. Everything else is, as GLib would print it.
constexpr const char* kDroppedClientCritical = "Destroying IoctlClient with open stream";

void OnGlibMessage(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (message != nullptr && std::strstr(message, kDroppedClientCritical) != nullptr) return;
  g_log_default_handler(domain, level, message, nullptr);
}

void OnClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer impl) {
  std::shared_lock lock(LiveServers().mu);
  if (LiveServers().alive.count(impl) == 0) return;
  g_signal_connect(client, "notify::connected", G_CALLBACK(OnClientClosed), impl);
  g_object_weak_ref(G_OBJECT(client), OnClientFinalized, impl);
}

}  // namespace

int UsbfsServer::Impl::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  UMockdevIoctlData* urbd = Resolve(arg, 0, sizeof(usbdevfs_urb));
  if (urbd == nullptr) return -EFAULT;
  auto* urb = reinterpret_cast<usbdevfs_urb*>(urbd->data);
  if (urb->buffer_length < 0) {
    g_object_unref(urbd);
    return -EINVAL;
  }
  UsbUrb model{0, urb->endpoint, {}};
  UMockdevIoctlData* buffer = nullptr;
  if (urb->buffer_length > 0) {
    buffer = Resolve(urbd, offsetof(usbdevfs_urb, buffer), urb->buffer_length);
    if (buffer == nullptr) {
      g_object_unref(urbd);
      return -EFAULT;
    }
    model.buffer.assign(buffer->data, buffer->data + buffer->data_len);
  }
  if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
    model.endpoint = 0;
  } else if (urb->type != USBDEVFS_URB_TYPE_BULK) {
    if (buffer != nullptr) g_object_unref(buffer);
    g_object_unref(urbd);
    return -EINVAL;
  }
  std::lock_guard lock(mu);
  model.id = next_id++;
  const std::uint64_t id = model.id;
  urbs[id] = {client, urbd->client_addr, urbd, buffer};
  const int rc = chip->Submit(std::move(model));
  if (rc != 0) ReleaseUrb(urbs.find(id));
  return rc;
}

std::optional<UsbCompletion> UsbfsServer::Impl::TakeCompletion(UMockdevIoctlClient* client,
                                                               std::uint64_t id) {
  const auto mine = [&](const UsbCompletion& c) {
    if (id != 0) return c.id == id;
    const auto it = urbs.find(c.id);
    return it != urbs.end() && it->second.client == client;
  };
  for (auto it = parked.begin(); it != parked.end(); ++it) {
    if (!mine(*it)) continue;
    UsbCompletion c = std::move(*it);
    parked.erase(it);
    Taken();
    return c;
  }
  while (std::optional<UsbCompletion> c = chip->Reap()) {
    if (mine(*c)) {
      Taken();
      return c;
    }
    if (urbs.count(c->id) != 0) {
      parked.push_back(std::move(*c));
    } else {
      Taken();  // a URB of a client that has gone
    }
  }
  return std::nullopt;
}

int UsbfsServer::Impl::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  std::lock_guard lock(mu);
  std::optional<UsbCompletion> c = TakeCompletion(client, 0);
  if (!c) return chip->gone() ? -ENODEV : -EAGAIN;
  const auto it = urbs.find(c->id);
  Urb urb = it->second;
  urbs.erase(it);
  auto* u = reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
  u->status = c->status;
  u->actual_length = static_cast<int>(c->actual);
  const bool in = u->type == USBDEVFS_URB_TYPE_CONTROL || (u->endpoint & 0x80) != 0;
  if (in && urb.buffer != nullptr) {
    std::memcpy(urb.buffer->data, c->buffer.data(),
                std::min<std::size_t>(c->buffer.size(), urb.buffer->data_len));
  }
  UMockdevIoctlData* slot = Resolve(arg, 0, sizeof(void*));
  int rc = -EFAULT;
  if (slot != nullptr) {
    umockdev_ioctl_data_set_ptr(slot, 0, urb.urb);
    g_object_unref(slot);
    rc = 0;
  }
  if (urb.buffer != nullptr) g_object_unref(urb.buffer);
  g_object_unref(urb.urb);
  return rc;
}

int UsbfsServer::Impl::Discard(UMockdevIoctlClient* client, std::uint64_t client_addr) {
  std::lock_guard lock(mu);
  for (const auto& [id, urb] : urbs) {
    if (urb.client == client && urb.client_addr == client_addr) return chip->Discard(id);
  }
  return -EINVAL;
}

void UsbfsServer::Impl::Vanish(UMockdevIoctlClient* client) {
  std::lock_guard lock(mu);
  read_at.erase(client);
  claim_tries.erase(client);
  for (auto it = urbs.begin(); it != urbs.end();) {
    const auto next = std::next(it);
    if (it->second.client == client) {
      chip->Discard(it->first);
      ReleaseUrb(it);
    }
    it = next;
  }
  // Their completions, and any others the chip holds, are sorted now: the
  // others parked for their clients, these dropped.
  while (std::optional<UsbCompletion> c = chip->Reap()) parked.push_back(std::move(*c));
  for (auto it = parked.begin(); it != parked.end();) {
    if (urbs.count(it->id) != 0) {
      ++it;
      continue;
    }
    it = parked.erase(it);
    Taken();
  }
  if (claimed_by == client) {
    chip->Release();
    claimed_by = nullptr;
    Log("interface 0 released");
  }
}

int UsbfsServer::Impl::Claim(UMockdevIoctlClient* client, const char* except_driver) {
  std::lock_guard lock(mu);
  if (options.busy) return -EBUSY;
  if (claimed_by == client) return 0;
  if (claimed_by != nullptr) return -EBUSY;
  if (driver_bound) {
    if (except_driver == nullptr) return -EBUSY;  // a plain claim does not detach
    if (std::strcmp(except_driver, kSerialDriver) == 0) return -EBUSY;
    driver_bound = false;
    Log(std::string(kSerialDriver) + " detached");
  }
  if (!chip->Claim()) return -ENODEV;
  claimed_by = client;
  Log("interface 0 claimed");
  return 0;
}

bool UsbfsServer::Impl::ClaimLater(UMockdevIoctlClient* client) {
  {
    std::lock_guard lock(mu);
    if (options.busy || claimed_by == nullptr || claimed_by == client) return false;
    if (++claim_tries[client] > kClaimTries) return false;
  }
  struct Retry {
    UsbfsServer::Impl* impl;
    UMockdevIoctlClient* client;
  };
  g_object_ref(client);
  GSource* source = g_timeout_source_new(kClaimRetryMs);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        const auto* retry = static_cast<Retry*>(data);
        std::shared_lock lock(LiveServers().mu);
        if (LiveServers().alive.count(retry->impl) == 0) {
          umockdev_ioctl_client_complete(retry->client, -1, ENODEV);
        } else if (!umockdev_ioctl_client_get_connected(retry->client)) {
          retry->impl->Vanish(retry->client);
        } else {
          retry->impl->Handle(retry->client);
        }
        return G_SOURCE_REMOVE;
      },
      new Retry{this, client},
      [](gpointer data) {
        auto* retry = static_cast<Retry*>(data);
        g_object_unref(retry->client);
        delete retry;
      });
  g_source_attach(source, main_context);
  g_source_unref(source);
  return true;
}

int UsbfsServer::Impl::Release(UMockdevIoctlClient* client) {
  std::lock_guard lock(mu);
  if (claimed_by != client) return -EINVAL;
  chip->Release();
  claimed_by = nullptr;
  Log("interface 0 released");
  return 0;
}

int UsbfsServer::Impl::Control(UMockdevIoctlClient* client, UMockdevIoctlData* arg, long* result) {
  // The synchronous control transfer of libusb 0.1: one URB, waited for.
  UMockdevIoctlData* d = Resolve(arg, 0, sizeof(usbdevfs_ctrltransfer));
  if (d == nullptr) return -EFAULT;
  auto* t = reinterpret_cast<usbdevfs_ctrltransfer*>(d->data);
  UMockdevIoctlData* data = nullptr;
  if (t->wLength > 0) data = Resolve(d, offsetof(usbdevfs_ctrltransfer, data), t->wLength);
  UsbUrb urb{0, 0, std::vector<std::uint8_t>(8 + t->wLength, 0)};
  urb.buffer[0] = t->bRequestType;
  urb.buffer[1] = t->bRequest;
  std::memcpy(&urb.buffer[2], &t->wValue, 2);
  std::memcpy(&urb.buffer[4], &t->wIndex, 2);
  std::memcpy(&urb.buffer[6], &t->wLength, 2);
  if (data != nullptr) std::memcpy(&urb.buffer[8], data->data, t->wLength);
  int rc = 0;
  {
    std::lock_guard lock(mu);
    urb.id = next_id++;
    urbs[urb.id] = {client, 0, nullptr, nullptr};
  }
  const std::uint64_t id = urb.id;
  rc = chip->Submit(std::move(urb));
  std::optional<UsbCompletion> c;
  while (rc == 0) {
    {
      std::lock_guard lock(mu);
      c = TakeCompletion(client, id);
    }
    if (c) break;
    if (chip->gone()) {
      rc = -ENODEV;
      break;
    }
    g_usleep(100);
  }
  {
    std::lock_guard lock(mu);
    if (auto it = urbs.find(id); it != urbs.end()) ReleaseUrb(it);
  }
  if (rc == 0 && c->status != 0) rc = c->status;
  if (rc == 0) {
    if (data != nullptr && (t->bRequestType & 0x80) != 0) {
      std::memcpy(data->data, c->buffer.data() + 8, c->actual);
    }
    *result = static_cast<long>(c->actual);
  }
  if (data != nullptr) g_object_unref(data);
  g_object_unref(d);
  return rc;
}

bool UsbfsServer::Impl::HandleRead(UMockdevIoctlClient* client) {
  // usbfs's read(): the device descriptor, then each configuration's
  // descriptors whole, from the file's position on (libusb 0.1 enumerates
  // so).
  if (chip->gone()) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  std::vector<std::uint8_t> all = DeviceDescriptor();
  const std::vector<std::uint8_t> config = ConfigurationDescriptor();
  all.insert(all.end(), config.begin(), config.end());
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  std::size_t n = 0;
  {
    std::lock_guard lock(mu);
    std::size_t& at = read_at[client];
    n = std::min<std::size_t>(arg->data_len, all.size() - std::min(at, all.size()));
    if (n > 0) umockdev_ioctl_data_update(arg, 0, all.data() + at, static_cast<gint>(n));
    at += n;
  }
  umockdev_ioctl_client_complete(client, static_cast<glong>(n), 0);
  return TRUE;
}

bool UsbfsServer::Impl::Handle(UMockdevIoctlClient* client) {
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  long result = 0;
  int rc = 0;
  const bool gone = chip->gone();
  if (gone && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB &&
      request != USBDEVFS_DISCARDURB) {
    rc = -ENODEV;
  } else if (request == USBDEVFS_GET_CAPABILITIES) {
    rc = WithArg<std::uint32_t>(arg, [](std::uint32_t* caps) {
      *caps = kCapabilities;
      return 0;
    });
  } else if (request == USBDEVFS_SUBMITURB) {
    rc = Submit(client, arg);
  } else if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
    rc = Reap(client, arg);
  } else if (request == USBDEVFS_DISCARDURB) {
    rc = Discard(client, *reinterpret_cast<std::uint64_t*>(arg->data));
  } else if (request == USBDEVFS_DISCONNECT_CLAIM && options.no_disconnect_claim) {
    rc = -ENOTTY;
  } else if (request == USBDEVFS_DISCONNECT_CLAIM) {
    rc = WithArg<usbdevfs_disconnect_claim>(arg, [&](usbdevfs_disconnect_claim* dc) {
      if (dc->interface != 0) return -EINVAL;
      dc->driver[sizeof dc->driver - 1] = '\0';
      if ((dc->flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) != 0) {
        return Claim(client, dc->driver);
      }
      if ((dc->flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER) != 0 &&
          std::strcmp(dc->driver, kSerialDriver) != 0) {
        return Claim(client, nullptr);
      }
      return Claim(client, "");
    });
  } else if (request == USBDEVFS_CLAIMINTERFACE || request == USBDEVFS_RELEASEINTERFACE) {
    rc = WithArg<unsigned int>(arg, [&](unsigned int* ifno) {
      if (*ifno != 0) return -EINVAL;
      return request == USBDEVFS_CLAIMINTERFACE ? Claim(client, nullptr) : Release(client);
    });
  } else if (request == USBDEVFS_GETDRIVER) {
    rc = WithArg<usbdevfs_getdriver>(arg, [&](usbdevfs_getdriver* gd) {
      if (gd->interface != 0) return -EINVAL;
      std::lock_guard lock(mu);
      const char* name = options.busy || claimed_by != nullptr ? "usbfs"
                         : driver_bound                        ? kSerialDriver
                                                               : nullptr;
      if (name == nullptr) return -ENODATA;
      std::snprintf(gd->driver, sizeof gd->driver, "%s", name);
      return 0;
    });
  } else if (request == USBDEVFS_IOCTL) {
    rc = WithArg<usbdevfs_ioctl>(arg, [&](usbdevfs_ioctl* io) {
      if (io->ifno != 0) return -EINVAL;
      std::lock_guard lock(mu);
      if (io->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
        if (options.busy) return -EBUSY;
        if (!driver_bound) return -ENODATA;
        driver_bound = false;
        Log(std::string(kSerialDriver) + " detached");
        return 0;
      }
      if (io->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
        if (claimed_by != nullptr || options.busy) return -EBUSY;
        if (!driver_bound) {
          driver_bound = true;
          Log(std::string(kSerialDriver) + " attached");
        }
        return 0;
      }
      return -ENOSYS;  // no driver of a hub here: HUB_PORTINFO and the like
    });
  } else if (request == USBDEVFS_SETCONFIGURATION) {
    rc = WithArg<unsigned int>(arg, [&](unsigned int* value) {
      std::lock_guard lock(mu);
      if (*value != 1) return -EINVAL;
      return claimed_by != nullptr || driver_bound || options.busy ? -EBUSY : 0;
    });
  } else if (request == USBDEVFS_CONNECTINFO) {
    rc = WithArg<usbdevfs_connectinfo>(arg, [this](usbdevfs_connectinfo* ci) {
      ci->devnum = static_cast<unsigned>(place.address);
      ci->slow = 0;
      return 0;
    });
  } else if (request == USBDEVFS_CONTROL) {
    rc = Control(client, arg, &result);
  } else if (request == USBDEVFS_RESET || request == USBDEVFS_CLEAR_HALT) {
    rc = 0;
  } else {
    rc = -ENOTTY;
  }
  const bool claim = request == USBDEVFS_CLAIMINTERFACE ||
                     (request == USBDEVFS_DISCONNECT_CLAIM && !options.no_disconnect_claim);
  if (claim && rc == -EBUSY && ClaimLater(client)) return TRUE;
  if (claim) {
    std::lock_guard lock(mu);
    claim_tries.erase(client);
  }
  if (rc < 0) {
    umockdev_ioctl_client_complete(client, -1, -rc);
  } else {
    umockdev_ioctl_client_complete(client, result, 0);
  }
  return TRUE;
}

void UsbfsServer::Impl::Remove() {
  {
    std::lock_guard lock(mu);
    if (removed) return;
    removed = true;
  }
  Log("removed");
  gchar* root = umockdev_testbed_get_root_dir(testbed);
  SendRemoveUevent(root, place.SysPath(), place.DevNode());
  g_free(root);
  umockdev_testbed_remove_device(testbed, ("/sys" + place.SysPath()).c_str());
}

bool UsbfsServer::Impl::MakePollNode(const std::string& node, std::string* error) {
  if (unlink(node.c_str()) != 0 || mkfifo(node.c_str(), 0666) != 0) {
    *error = "usb board: " + node + " cannot be made a FIFO: " + std::strerror(errno);
    return false;
  }
  poll_fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (poll_fd < 0) {
    *error = "usb board: " + node + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  // Full, page by page: not writable until a page is taken out again.
  char page[4096] = {};
  while (write(poll_fd, page, sizeof page) == static_cast<ssize_t>(sizeof page)) {
  }
  ready = false;
  return true;
}

void UsbfsServer::Impl::Detach() {
  if (handler != nullptr) {
    g_signal_handlers_disconnect_by_data(handler, this);
    umockdev_testbed_detach_ioctl(testbed, place.DevNode().c_str(), nullptr);
  }
  chip.reset();
  std::lock_guard lock(mu);
  while (!urbs.empty()) ReleaseUrb(urbs.begin());
}

UsbfsServer::UsbfsServer(std::unique_ptr<Impl> impl, std::unique_ptr<Impl> second)
    : impl_(std::move(impl)), second_(std::move(second)) {
  std::unique_lock lock(LiveServers().mu);
  LiveServers().alive.insert(impl_.get());
  if (second_) LiveServers().alive.insert(second_.get());
}

UsbfsServer::~UsbfsServer() {
  {
    std::unique_lock lock(LiveServers().mu);
    LiveServers().alive.erase(impl_.get());
    LiveServers().alive.erase(second_.get());
  }
  if (second_) second_->Detach();
  impl_->Detach();
  // umockdev 0.17's test bed, finalized after a long run (hundreds of
  // clients), breaks the heap as its worker thread ends; the process is
  // about to end, so the test bed and the handler are left to it and only
  // the test bed's directory is removed here.
  if (impl_->testbed != nullptr) {
    gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    g_free(root);
  }
  for (Impl* impl : {impl_.get(), second_.get()}) {
    if (impl == nullptr) continue;
    if (impl->log_fd >= 0) close(impl->log_fd);
    if (impl->poll_fd >= 0) close(impl->poll_fd);
  }
}

std::string UsbfsServer::PreloadEnvironment() {
  std::string preload = "libumockdev-preload.so.0";
  if (const char* old = std::getenv("LD_PRELOAD"); old != nullptr && old[0] != '\0') {
    preload += std::string(":") + old;
  }
  return preload;
}

bool UsbfsServer::Impl::Attach(std::string* error) {
  const std::string dev_node = place.DevNode();
  GError* gerror = nullptr;
  const std::string record =
      DeviceRecord(place, board != nullptr ? std::string(kUsbSerial) : *options.second_adapter);
  if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &gerror)) {
    *error = std::string("usb board: the adapter cannot be added: ") + gerror->message;
    g_error_free(gerror);
    return false;
  }
  handler = umockdev_ioctl_base_new();
  g_signal_connect(handler, "handle-ioctl", G_CALLBACK(OnIoctl), this);
  g_signal_connect(handler, "handle-read", G_CALLBACK(OnRead), this);
  g_signal_connect(handler, "handle-write", G_CALLBACK(OnWrite), this);
  g_signal_connect(handler, "client-connected", G_CALLBACK(OnClientConnected), this);
  if (!umockdev_testbed_attach_ioctl(testbed, dev_node.c_str(), handler, &gerror)) {
    *error = std::string("usb board: the adapter's node cannot be served: ") + gerror->message;
    g_error_free(gerror);
    return false;
  }
  gchar* testbed_root = umockdev_testbed_get_root_dir(testbed);
  const std::string root = testbed_root;
  g_free(testbed_root);
  const std::string node = root + dev_node;
  if (!MakePollNode(node, error)) return false;
  // The tty: the board's serial port stands behind the board's adapter's,
  // through a link in the test bed's /dev; the second adapter's leads to
  // /dev/null, a port that no test opens. A program on the bus opens
  // /dev/ttyUSB0 through the preload's redirection and the kernel follows
  // the link, so its terminal calls reach the pseudo-terminal itself.
  const std::string tty = root + "/dev/" + place.tty;
  const std::string target = board != nullptr ? board->port_path() : "/dev/null";
  if ((unlink(tty.c_str()) != 0 && errno != ENOENT) || symlink(target.c_str(), tty.c_str()) != 0) {
    *error = "usb board: " + tty + " cannot be made: " + std::strerror(errno);
    return false;
  }
  if (board != nullptr && options.no_permission) {
    // Mode 0 keeps out everyone but root; for root the node leads to a
    // file that the kernel lets nobody open for writing.
    chmod(node.c_str(), 0);
    const int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      unlink(node.c_str());
      if (symlink(kNoWriteFile, node.c_str()) != 0) {
        *error = "usb board: no-permission cannot be set up: " + std::string(std::strerror(errno));
        return false;
      }
    }
  }
  return true;
}

std::unique_ptr<UsbfsServer> UsbfsServer::Make(VirtualBoard* board, const UsbBusOptions& options,
                                               std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->board = board;
  impl->main_context = g_main_context_default();
  const std::filesystem::path log_path = board->dir() / kUsbLogFile;
  impl->log_fd =
      open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (impl->log_fd < 0) {
    *error = "usb board: " + log_path.string() + " cannot be written: " + std::strerror(errno);
    return nullptr;
  }
  g_log_set_handler(nullptr, G_LOG_LEVEL_CRITICAL, OnGlibMessage, nullptr);
  impl->testbed = umockdev_testbed_new();
  Impl* self = impl.get();
  UsbFt232r::Hooks hooks;
  hooks.log = [self](const std::string& line) { self->Log(line); };
  hooks.reapable = [self] { self->OnReapable(); };
  hooks.unplugged = [self] {
    self->OnUnplugged();
    g_main_context_invoke(
        self->main_context,
        [](gpointer p) -> gboolean {
          std::shared_lock lock(LiveServers().mu);
          if (LiveServers().alive.count(p) != 0) static_cast<Impl*>(p)->Remove();
          return G_SOURCE_REMOVE;
        },
        self);
  };
  impl->chip = std::make_unique<UsbFt232r>(
      board, UsbFt232r::Options{options.unplug_after_bytes, options.unplug_after_claims},
      std::move(hooks));
  if (options.unplugged) return std::unique_ptr<UsbfsServer>(new UsbfsServer(std::move(impl)));
  if (!impl->Attach(error)) return nullptr;

  std::unique_ptr<Impl> second;
  if (options.second_adapter) {
    // Another FTDI chip on the bus, with nothing of the board's behind it;
    // its lines go into the same usb.log, each led by its serial number.
    second = std::make_unique<Impl>();
    second->options = options;
    second->place = kSecondPlace;
    second->log_prefix = *options.second_adapter + ": ";
    second->testbed = impl->testbed;
    second->main_context = impl->main_context;
    second->log_fd = dup(impl->log_fd);
    Impl* other = second.get();
    UsbFt232r::Hooks other_hooks;
    other_hooks.log = [other](const std::string& line) { other->Log(line); };
    other_hooks.reapable = [other] { other->OnReapable(); };
    UsbFt232r::Options chip_options;
    chip_options.serial = *options.second_adapter;
    second->chip = std::make_unique<UsbFt232r>(nullptr, chip_options, std::move(other_hooks));
    if (!second->Attach(error)) return nullptr;
  }
  return std::unique_ptr<UsbfsServer>(new UsbfsServer(std::move(impl), std::move(second)));
}

}  // namespace pelorin::sim
