#include "usbbus/usbfs_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "sim/virtual_board.h"
#include "usb/adapter_claim.h"
#include "usbbus/test_bed_record.h"
#include "usbbus/usb_ft232r.h"
#include "usbbus/usbfs_server_impl.h"

namespace pelorin::usbbus {

Servers& LiveServers() {
  static Servers* servers = new Servers;
  return *servers;
}

namespace {

// A file that nobody, root included, may open for writing: the kernel's
// sysfs answers EACCES for a write-open of a file without write permission.
constexpr const char* kNoWriteFile = "/sys/devices/system/cpu/online";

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

gboolean OnTtyIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer impl) {
  std::shared_lock lock(LiveServers().mu);
  if (LiveServers().alive.count(impl) == 0) {
    umockdev_ioctl_client_complete(client, -1, EIO);
    return TRUE;
  }
  return static_cast<UsbfsServer::Impl*>(impl)->HandleTty(client);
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

void UsbfsServer::Impl::SetReady(bool want) {
  if (poll_fd < 0 || want == ready) return;
  char page[4096] = {};
  const ssize_t n = want ? read(poll_fd, page, sizeof page) : write(poll_fd, page, sizeof page);
  if (n == static_cast<ssize_t>(sizeof page)) ready = want;
}

void UsbfsServer::Impl::OnReapable() {
  std::lock_guard lock(poll_mu);
  ++reapable;
  SetReady(true);
}

void UsbfsServer::Impl::OnUnplugged() {
  std::lock_guard lock(poll_mu);
  unplugged = true;
  SetReady(true);
}

void UsbfsServer::Impl::Taken() {
  std::lock_guard lock(poll_mu);
  if (--reapable == 0 && !unplugged) SetReady(false);
}

void UsbfsServer::Impl::ReleaseUrb(std::map<std::uint64_t, Urb>::iterator it) {
  if (it->second.buffer != nullptr) g_object_unref(it->second.buffer);
  if (it->second.urb != nullptr) g_object_unref(it->second.urb);
  urbs.erase(it);
}

void UsbfsServer::Impl::Log(const std::string& line) {
  if (log_fd < 0) return;
  const std::string text = log_prefix + line + "\n";
  if (write(log_fd, text.data(), text.size()) < 0) return;  // the log is for the tests only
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
  if (tty_handler != nullptr) {
    g_signal_handlers_disconnect_by_data(tty_handler, this);
    umockdev_testbed_detach_ioctl(testbed, ("/dev/" + std::string(place.tty)).c_str(), nullptr);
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

const std::string& UsbfsServer::LockDir() const {
  return impl_->lock_dir;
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
  // The preload sends the link's ioctls to a handler of the test bed; this
  // one makes it a terminal device (tty_ioctls.cc).
  if (board != nullptr) {
    tty_handler = umockdev_ioctl_base_new();
    g_signal_connect(tty_handler, "handle-ioctl", G_CALLBACK(OnTtyIoctl), this);
    if (!umockdev_testbed_attach_ioctl(testbed, ("/dev/" + std::string(place.tty)).c_str(),
                                       tty_handler, &gerror)) {
      *error = std::string("usb board: the adapter's tty cannot be served: ") + gerror->message;
      g_error_free(gerror);
      return false;
    }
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

std::unique_ptr<UsbfsServer> UsbfsServer::Make(sim::VirtualBoard* board,
                                               const UsbBusOptions& options, std::string* error) {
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
  {
    // The adapters' claims (usb/adapter_claim.h) of the programs on this
    // bus are kept in its test bed, as umockdev keeps UMOCKDEV_DIR: programs
    // on two buses never meet, those on one bus exclude each other.
    gchar* root = umockdev_testbed_get_root_dir(impl->testbed);
    const std::string locks = std::string(root) + "/" + kLockFolder;
    g_free(root);
    if (mkdir(locks.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "usb board: " + locks + " cannot be made: " + std::strerror(errno);
      return nullptr;
    }
    impl->lock_dir = locks;
  }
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
      board,
      UsbFt232r::Options{.unplug_after_bytes = options.unplug_after_bytes,
                         .unplug_after_claims = options.unplug_after_claims,
                         .async_samples = options.async_samples,
                         .short_read_claim = options.short_read_claim,
                         .latency_floor_ms = options.latency_floor_ms},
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

}  // namespace pelorin::usbbus
