// The FTDI adapters on the bus, which of them is the board's, and why an
// open of the board's adapter failed.
//
// Owns the adapter's description as every backend gives it (AdapterInfo),
// the choice of adapter from PELORIN_ADAPTER ("serial:XXXX" or
// "usb:BBB/DDD") and the rule that picks the board's adapter from a list:
// the one the choice names; without a choice the only adapter; with several
// and no choice none, so that no adapter nobody chose has its lines driven.
// Also the one line that explains a failed open to the user, which the
// command line prints and the window shows under the open's error box.
// Pure: it lists nothing and opens nothing (the backends do, backend.h).
#ifndef PELORIN_USB_ADAPTER_LIST_H_
#define PELORIN_USB_ADAPTER_LIST_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "usb/d2xx.h"

namespace pelorin::usb {

inline constexpr const char* kAdapterVariable = "PELORIN_ADAPTER";
// The udev rule that the package installs (lib/udev/rules.d).
inline constexpr const char* kUdevRuleName = "60-pelorin.rules";

struct AdapterInfo {
  int bus = 0;      // USB bus number and device address, as in
  int address = 0;  // /dev/bus/usb/BBB/DDD
  int vendor_id = 0;
  int product_id = 0;
  std::string manufacturer{};
  std::string description{};  // the product string, "FT232R USB UART"
  std::string serial{};       // empty when the chip has none
  std::string tty{};          // the serial driver's device, when it is bound: "/dev/ttyUSB0"
  bool may_open = true;       // this user may open its USB device
};

// "/dev/bus/usb/001/005".
std::string UsbNodePath(int bus, int address);
// The PELORIN_ADAPTER value that picks `adapter`: "serial:XXXX", or
// "usb:BBB/DDD" for a chip without a serial number.
std::string AdapterChoiceText(const AdapterInfo& adapter);

struct AdapterChoice {
  enum class Kind { kNone, kSerial, kUsb };
  Kind kind = Kind::kNone;
  std::string serial{};  // kSerial
  int bus = 0;           // kUsb
  int address = 0;
};

// Unset or empty: no choice. Null with `*error` (for the user) when the text
// is neither "serial:XXXX" nor "usb:BBB/DDD".
std::optional<AdapterChoice> ParseAdapterChoice(const char* value, std::string* error);
// From the environment; a value that cannot be read counts as a choice that
// names no adapter (the programs refuse it at start, board/board_choice.h).
AdapterChoice AdapterChoiceFromEnvironment();
bool ChoiceNames(const AdapterChoice& choice, const AdapterInfo& adapter);

// Why an open of the board's adapter did not succeed.
enum class OpenFailureReason {
  kNone,             // it succeeded, or no open was tried
  kNoAdapter,        // no FTDI adapter is plugged in
  kNoPermission,     // the board's is, but this user may not open its USB device
  kBusy,             // the board's is, but another program or driver holds it
  kOther,            // the board's is, and opening it failed for another reason
  kSeveralAdapters,  // more than one is, and PELORIN_ADAPTER names none of them
  kNoChosenAdapter,  // PELORIN_ADAPTER names an adapter that is not plugged in
};

struct OpenFailure {
  OpenFailureReason reason = OpenFailureReason::kNone;
  // The board's adapter, for kNoPermission, kBusy and kOther; else all 0.
  int product_id = 0;
  int bus = 0;
  int address = 0;
  // kSeveralAdapters and kNoChosenAdapter: the adapters that were found.
  std::vector<AdapterInfo> adapters{};
  std::string choice{};  // kNoChosenAdapter: PELORIN_ADAPTER's value
};

// Which of `adapters` is the board's under `choice`: its index, or -1 with
// the reason in `*why` (kNoAdapter, kSeveralAdapters, kNoChosenAdapter).
int PickAdapter(const std::vector<AdapterInfo>& adapters, const AdapterChoice& choice,
                OpenFailureReason* why);

// The line (no newline, no program name) that says why `failure` happened
// and what helps; empty for kNone and kOther, whose error box says all.
std::string OpenFailureText(const OpenFailure& failure);

// The status FT_Open returns for `reason`, on every backend.
FT_STATUS StatusFromOpenFailure(OpenFailureReason reason);

}  // namespace pelorin::usb

#endif  // PELORIN_USB_ADAPTER_LIST_H_
