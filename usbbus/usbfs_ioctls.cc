// The answers to the usbfs node's ioctls and read(): one handler per
// request in a table (kIoctls), over the state in usbfs_server_impl.h.
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "usbbus/test_bed_record.h"
#include "usbbus/usb_ft232r.h"
#include "usbbus/usbfs_server_impl.h"

namespace pelorin::usbbus {
namespace {

// What GET_CAPABILITIES reports (linux/usbdevice_fs.h): whole transfers in
// one URB, continuation of bulk transfers, reaping after a disconnect.
constexpr std::uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                        USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                        USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

}  // namespace

UMockdevIoctlData* Resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t len) {
  GError* error = nullptr;
  UMockdevIoctlData* out = umockdev_ioctl_data_resolve(data, offset, len, &error);
  if (error != nullptr) g_error_free(error);
  return out;
}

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
    // Its claim goes at once (or after the option's while), with what it
    // left in the chip's FIFOs; the release waits for nothing.
    chip->Release();
    if (options.claim_linger_ms) {
      claimed_by = lingering_claim();
      EndClaimLater();
      return;
    }
    claimed_by = nullptr;
    Log("interface 0 released");
  }
}

UMockdevIoctlClient* UsbfsServer::Impl::lingering_claim() {
  static int mark;
  return reinterpret_cast<UMockdevIoctlClient*>(&mark);
}

void UsbfsServer::Impl::EndClaimLater() {
  GSource* source = g_timeout_source_new(static_cast<guint>(*options.claim_linger_ms));
  g_source_set_callback(
      source,
      [](gpointer impl) -> gboolean {
        std::shared_lock lock(LiveServers().mu);
        if (LiveServers().alive.count(impl) == 0) return G_SOURCE_REMOVE;
        auto* bus = static_cast<Impl*>(impl);
        std::lock_guard bus_lock(bus->mu);
        if (bus->claimed_by == bus->lingering_claim()) {
          bus->claimed_by = nullptr;
          bus->Log("interface 0 released");
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(source, main_context);
  g_source_unref(source);
}

int UsbfsServer::Impl::Claim(UMockdevIoctlClient* client, const char* except_driver) {
  {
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
    // Taken now, so that no other client claims meanwhile.
    claimed_by = client;
  }
  // The board's open on the chip's thread, waited for with no lock of the
  // bus held.
  const bool opened = chip->Claim();
  std::lock_guard lock(mu);
  if (claimed_by != client) return -ENODEV;  // it went meanwhile, its claim with it
  if (!opened) {
    claimed_by = nullptr;
    return -ENODEV;
  }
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
  // The retry is made on umockdev's thread and read on the main loop's,
  // handed over through GLib's main context, whose lock ThreadSanitizer
  // cannot see: this one, taken on both sides, shows it the hand-over.
  static std::mutex hand_over;
  g_object_ref(client);
  Retry* made = nullptr;
  {
    std::lock_guard lock(hand_over);
    made = new Retry{this, client};
  }
  GSource* source = g_timeout_source_new(kClaimRetryMs);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        { std::lock_guard taken(hand_over); }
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
      made,
      [](gpointer data) {
        { std::lock_guard taken(hand_over); }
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
  chip->Release();  // waits for nothing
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

namespace {

// Calls `fill` on the `T` the ioctl's argument points to; -EFAULT if none.
template <typename T, typename F>
int WithArg(UMockdevIoctlData* arg, F fill) {
  UMockdevIoctlData* d = Resolve(arg, 0, sizeof(T));
  if (d == nullptr) return -EFAULT;
  int rc = fill(reinterpret_cast<T*>(d->data));
  g_object_unref(d);
  return rc;
}

// One ioctl as its handler sees it: the client waiting in it, its
// argument, and what the call returns on success (0 unless the handler sets
// it). A handler answers 0 or a negative errno.
struct IoctlCall {
  UMockdevIoctlClient* client;
  UMockdevIoctlData* arg;
  long result = 0;
};
using Bus = UsbfsServer::Impl;

int GetCapabilities(Bus&, IoctlCall& call) {
  return WithArg<std::uint32_t>(call.arg, [](std::uint32_t* caps) {
    *caps = kCapabilities;
    return 0;
  });
}

int SubmitUrb(Bus& bus, IoctlCall& call) {
  return bus.Submit(call.client, call.arg);
}

int ReapUrb(Bus& bus, IoctlCall& call) {
  return bus.Reap(call.client, call.arg);
}

// The argument is the URB's address in the client itself.
int DiscardUrb(Bus& bus, IoctlCall& call) {
  return bus.Discard(call.client, *reinterpret_cast<std::uint64_t*>(call.arg->data));
}

int DisconnectClaim(Bus& bus, IoctlCall& call) {
  if (bus.options.no_disconnect_claim) return -ENOTTY;
  return WithArg<usbdevfs_disconnect_claim>(call.arg, [&](usbdevfs_disconnect_claim* dc) {
    if (dc->interface != 0) return -EINVAL;
    dc->driver[sizeof dc->driver - 1] = '\0';
    if ((dc->flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) != 0) {
      return bus.Claim(call.client, dc->driver);
    }
    if ((dc->flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER) != 0 &&
        std::strcmp(dc->driver, kSerialDriver) != 0) {
      return bus.Claim(call.client, nullptr);
    }
    return bus.Claim(call.client, "");
  });
}

int ClaimInterface(Bus& bus, IoctlCall& call) {
  return WithArg<unsigned int>(call.arg, [&](unsigned int* ifno) {
    return *ifno != 0 ? -EINVAL : bus.Claim(call.client, nullptr);
  });
}

int ReleaseInterface(Bus& bus, IoctlCall& call) {
  return WithArg<unsigned int>(call.arg, [&](unsigned int* ifno) {
    return *ifno != 0 ? -EINVAL : bus.Release(call.client);
  });
}

int GetDriver(Bus& bus, IoctlCall& call) {
  return WithArg<usbdevfs_getdriver>(call.arg, [&](usbdevfs_getdriver* gd) {
    if (gd->interface != 0) return -EINVAL;
    std::lock_guard lock(bus.mu);
    const char* name = bus.options.busy || bus.claimed_by != nullptr ? "usbfs"
                       : bus.driver_bound                            ? kSerialDriver
                                                                     : nullptr;
    if (name == nullptr) return -ENODATA;
    std::snprintf(gd->driver, sizeof gd->driver, "%s", name);
    return 0;
  });
}

// An ioctl for the interface's driver: the serial driver detached or
// attached again.
int DriverIoctl(Bus& bus, IoctlCall& call) {
  return WithArg<usbdevfs_ioctl>(call.arg, [&](usbdevfs_ioctl* io) {
    if (io->ifno != 0) return -EINVAL;
    std::lock_guard lock(bus.mu);
    if (io->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
      if (bus.options.busy) return -EBUSY;
      if (!bus.driver_bound) return -ENODATA;
      bus.driver_bound = false;
      bus.Log(std::string(kSerialDriver) + " detached");
      return 0;
    }
    if (io->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
      if (bus.claimed_by != nullptr || bus.options.busy) return -EBUSY;
      if (!bus.driver_bound) {
        bus.driver_bound = true;
        bus.Log(std::string(kSerialDriver) + " attached");
      }
      return 0;
    }
    return -ENOSYS;  // no driver of a hub here: HUB_PORTINFO and the like
  });
}

int SetConfiguration(Bus& bus, IoctlCall& call) {
  return WithArg<unsigned int>(call.arg, [&](unsigned int* value) {
    std::lock_guard lock(bus.mu);
    if (*value != 1) return -EINVAL;
    return bus.claimed_by != nullptr || bus.driver_bound || bus.options.busy ? -EBUSY : 0;
  });
}

int ConnectInfo(Bus& bus, IoctlCall& call) {
  return WithArg<usbdevfs_connectinfo>(call.arg, [&](usbdevfs_connectinfo* ci) {
    ci->devnum = static_cast<unsigned>(bus.place.address);
    ci->slow = 0;
    return 0;
  });
}

int ControlTransfer(Bus& bus, IoctlCall& call) {
  return bus.Control(call.client, call.arg, &call.result);
}

int Accept(Bus&, IoctlCall&) {
  return 0;
}

struct IoctlEntry {
  unsigned long request;
  int (*handle)(Bus& bus, IoctlCall& call);
  // Answered once the adapter is pulled too (the URBs that ended with it
  // are still reaped); every other request then fails with ENODEV.
  bool after_unplug;
  // A claim: refused because another client holds the interface, it is
  // tried again later (Impl::ClaimLater).
  bool claims;
};

// The requests usbfs answers here; any other one fails with ENOTTY.
constexpr IoctlEntry kIoctls[] = {
    {USBDEVFS_GET_CAPABILITIES, GetCapabilities, false, false},
    {USBDEVFS_SUBMITURB, SubmitUrb, false, false},
    {USBDEVFS_REAPURBNDELAY, ReapUrb, true, false},
    {USBDEVFS_REAPURB, ReapUrb, true, false},
    {USBDEVFS_DISCARDURB, DiscardUrb, true, false},
    {USBDEVFS_DISCONNECT_CLAIM, DisconnectClaim, false, true},
    {USBDEVFS_CLAIMINTERFACE, ClaimInterface, false, true},
    {USBDEVFS_RELEASEINTERFACE, ReleaseInterface, false, false},
    {USBDEVFS_GETDRIVER, GetDriver, false, false},
    {USBDEVFS_IOCTL, DriverIoctl, false, false},
    {USBDEVFS_SETCONFIGURATION, SetConfiguration, false, false},
    {USBDEVFS_CONNECTINFO, ConnectInfo, false, false},
    {USBDEVFS_CONTROL, ControlTransfer, false, false},
    {USBDEVFS_RESET, Accept, false, false},
    {USBDEVFS_CLEAR_HALT, Accept, false, false},
};

const IoctlEntry* FindIoctl(unsigned long request) {
  for (const IoctlEntry& entry : kIoctls) {
    if (entry.request == request) return &entry;
  }
  return nullptr;
}

}  // namespace

bool UsbfsServer::Impl::Handle(UMockdevIoctlClient* client) {
  IoctlCall call{client, umockdev_ioctl_client_get_arg(client)};
  const IoctlEntry* entry = FindIoctl(umockdev_ioctl_client_get_request(client));
  int rc = -ENOTTY;
  if (chip->gone() && (entry == nullptr || !entry->after_unplug)) {
    rc = -ENODEV;
  } else if (entry != nullptr) {
    rc = entry->handle(*this, call);
  }
  if (entry != nullptr && entry->claims) {
    if (rc == -EBUSY && ClaimLater(client)) return TRUE;
    std::lock_guard lock(mu);
    claim_tries.erase(client);
  }
  if (rc < 0) {
    umockdev_ioctl_client_complete(client, -1, -rc);
  } else {
    umockdev_ioctl_client_complete(client, call.result, 0);
  }
  return TRUE;
}

}  // namespace pelorin::usbbus
