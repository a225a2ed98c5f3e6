// One program per adapter: the board's adapter claimed across processes for
// the whole of a command.
//
// Owns the claim and its nesting. Every command holds an AdapterClaim from
// its entry to its release (usb::AdapterCommand takes one for the window's
// and the chip commands; pelorin-cli takes one for its whole run once the
// board is set up), so the bursts of two programs never interleave; the
// per-burst open stays. The claim is keyed by the board's adapter as the
// installed backend finds it for an open (ChoosableAdapters: no strings
// asked of any adapter) and PELORIN_ADAPTER picks it: its serial number, or
// its bus place for a chip without one. A backend that lists no
// adapter (the virtual board, which holds board.lock itself; the tests'
// script) and a choice that picks none (the open then fails and says why)
// claim nothing. Nested claims in one process belong to the outermost.
//
// A second program's claim is refused at once, never waited for, with a
// text that names the holder: "the adapter is in use by pelorin-cli,
// process 1234". A claim that cannot be made at all (no folder for the
// locks) holds nothing and refuses nothing.
//
// On Linux the claim is an advisory lock (flock) on a file in the user's
// runtime folder, $XDG_RUNTIME_DIR/pelorin (else a folder of the user's own
// in /tmp), or in PELORIN_LOCK_DIR when set (pelorin-usb-board gives its
// COMMAND the bus's own, so that two buses never meet); on Windows a named
// mutex (posix/adapter_claim.cc, win32/adapter_claim.cc). The lock ends with
// the process however it ends. Window thread only.
#ifndef PELORIN_USB_ADAPTER_CLAIM_H_
#define PELORIN_USB_ADAPTER_CLAIM_H_

#include <string>
#include <string_view>

namespace pelorin::usb {

inline constexpr const char* kLockDirVariable = "PELORIN_LOCK_DIR";

// The program's name the holder's refusal gives ("pelorin", "pelorin-cli").
void SetClaimingProgram(std::string name);

class AdapterClaim {
 public:
  AdapterClaim();
  ~AdapterClaim();
  AdapterClaim(const AdapterClaim&) = delete;
  AdapterClaim& operator=(const AdapterClaim&) = delete;

  // Another program holds the board's adapter: the command must touch
  // nothing.
  bool refused() const { return !refusal_.empty(); }
  const std::string& refusal() const { return refusal_; }

 private:
  bool counted_ = false;
  std::string refusal_;
};

// "the adapter is in use by NAME, process PID" from the holder's lock text
// ("NAME PID"); "... by another program" when it tells nothing.
std::string ClaimRefusalText(std::string_view holder);
// A lock file's name part for an adapter: its serial number's letters and
// digits, or "usb-BBB-DDD".
std::string ClaimKey(std::string_view serial, int bus, int address);

// Drops every claim, as at start (for tests).
void ResetAdapterClaims();

}  // namespace pelorin::usb

#endif  // PELORIN_USB_ADAPTER_CLAIM_H_
