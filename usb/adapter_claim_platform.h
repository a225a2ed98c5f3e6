// The platform's lock behind AdapterClaim (usb/adapter_claim.h):
// posix/adapter_claim.cc (flock on a file in the runtime folder),
// win32/adapter_claim.cc (a named mutex, the holder's text in a named
// mapping). Only adapter_claim.cc calls them.
#ifndef PELORIN_USB_ADAPTER_CLAIM_PLATFORM_H_
#define PELORIN_USB_ADAPTER_CLAIM_PLATFORM_H_

#include <cstdint>
#include <string>

namespace pelorin::usb::platform {

enum class LockResult {
  kTaken,
  kHeld,         // by another process: its text in `*holder`
  kUnavailable,  // no lock can be made here
};

// Takes the lock `key` without waiting, leaving `text` for a later taker to
// read. `*lock` is what DropLock needs.
LockResult TakeLock(const std::string& key, const std::string& text, std::intptr_t* lock,
                    std::string* holder);
void DropLock(std::intptr_t lock);
// This process's id, for the holder's text.
long ProcessId();

}  // namespace pelorin::usb::platform

#endif  // PELORIN_USB_ADAPTER_CLAIM_PLATFORM_H_
