#include "usb/adapter_claim.h"

#include <cctype>
#include <cstdio>
#include <utility>

#include "usb/adapter_claim_platform.h"
#include "usb/backend.h"

namespace pelorin::usb {
namespace {

// This process's claim: the outermost AdapterClaim takes it, the last one
// to end drops it.
struct Claim {
  int holds = 0;
  bool locked = false;
  std::intptr_t lock = 0;
};
Claim claim;
std::string program = "pelorin";

}  // namespace

void SetClaimingProgram(std::string name) {
  program = std::move(name);
}

std::string ClaimKey(std::string_view serial, int bus, int address) {
  std::string key;
  for (const char c : serial) {
    if (std::isalnum(static_cast<unsigned char>(c))) key += c;
  }
  if (!key.empty()) return key;
  char place[32];
  std::snprintf(place, sizeof place, "usb-%03d-%03d", bus, address);
  return place;
}

std::string ClaimRefusalText(std::string_view holder) {
  while (!holder.empty() && std::isspace(static_cast<unsigned char>(holder.back())))
    holder.remove_suffix(1);
  const std::size_t space = holder.rfind(' ');
  if (space == std::string_view::npos || space == 0 || space + 1 == holder.size()) {
    return "the adapter is in use by another program";
  }
  return "the adapter is in use by " + std::string(holder.substr(0, space)) + ", process " +
         std::string(holder.substr(space + 1));
}

AdapterClaim::AdapterClaim() {
  if (claim.holds > 0) {
    ++claim.holds;
    counted_ = true;
    return;
  }
  // The adapter the command's open will choose, found as the open finds it.
  const std::vector<AdapterInfo> adapters = ChoosableAdapters();
  if (!adapters.empty()) {
    OpenFailureReason ignored = OpenFailureReason::kNone;
    const int board = PickAdapter(adapters, AdapterChoiceFromEnvironment(), &ignored);
    if (board >= 0) {
      const AdapterInfo& adapter = adapters[static_cast<std::size_t>(board)];
      std::string holder;
      const std::string text = program + " " + std::to_string(platform::ProcessId()) + "\n";
      switch (platform::TakeLock(ClaimKey(adapter.serial, adapter.bus, adapter.address), text,
                                 &claim.lock, &holder)) {
        case platform::LockResult::kTaken:
          claim.locked = true;
          break;
        case platform::LockResult::kHeld:
          refusal_ = ClaimRefusalText(holder);
          return;
        case platform::LockResult::kUnavailable:
          break;
      }
    }
  }
  claim.holds = 1;
  counted_ = true;
}

AdapterClaim::~AdapterClaim() {
  if (!counted_ || --claim.holds > 0) return;
  if (claim.locked) platform::DropLock(claim.lock);
  claim = Claim{};
}

void ResetAdapterClaims() {
  if (claim.locked) platform::DropLock(claim.lock);
  claim = Claim{};
  program = "pelorin";
}

}  // namespace pelorin::usb
