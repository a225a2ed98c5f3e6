// D2XXUnit: the system's wrappers around the adapter calls.
//
// Owns the one adapter handle, the rate variable, the two 65,536-byte adapter
// buffers, the status of the last read or write, and the rules that end a
// burst and a command at their first failure. Each wrapper makes one call and
// turns a non-zero status into an error box naming that call; it never
// retries. Nothing stays open here unless a command holds it open
// (AdapterHeldOpen below): otherwise callers open and close the adapter for
// every burst.
//
// A burst is the calls from one AdapterOpen to its AdapterClose. It ends at
// its first failed call: that call's box is shown, the burst's later calls are
// not made (they return kAdapterCallSkipped, or a count of 0), and
// AdapterClose still closes a handle that the burst's open gave; a close that
// fails after an earlier failure of its burst shows no box of its own.
//
// A command (an AdapterCommand held for its run) ends at its first failed
// burst, and at the next burst after AdapterRequestStop: its later bursts make
// no call and show no box. Its release (AdapterBeginRelease) is attempted once
// after that, when a burst of the command reached the adapter, and itself ends
// at its first failed burst; a failure of the release after a box of the
// command is said through seams::ShowFollowingFailure, not as a second box.
// Outside a command each burst stands alone.
#ifndef PELORIN_USB_D2XX_UNIT_H_
#define PELORIN_USB_D2XX_UNIT_H_

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "usb/d2xx.h"

namespace pelorin::usb {

inline constexpr std::size_t kAdapterBufferSize = 65536;

// Bit modes as the system names them.
inline constexpr std::uint8_t BitModeReset = FT_BITMODE_RESET;
inline constexpr std::uint8_t BitModeAsync = FT_BITMODE_ASYNC_BITBANG;
inline constexpr std::uint8_t BitModeSync = FT_BITMODE_SYNC_BITBANG;

extern FT_HANDLE AdapterHandle;        // null until the first successful open
extern std::uint32_t AdapterBaudRate;  // set by callers right before AdapterSetBaudRate
extern std::array<std::uint8_t, kAdapterBufferSize> AdapterTxBuffer;
extern std::array<std::uint8_t, kAdapterBufferSize> AdapterRxBuffer;
extern FT_STATUS AdapterLastStatus;  // of the last AdapterRead or AdapterWrite
// Calls that have failed (and shown a box) since start; a command compares
// it before and after to learn whether anything went wrong on the way.
extern std::uint32_t AdapterFailures;

// What a call that is not made returns (no box is shown for it).
inline constexpr FT_STATUS kAdapterCallSkipped = FT_OTHER_ERROR;

// Puts every variable above back to its start value (null handle, rate 0,
// buffers of zeros, FT_OK, no failures), with no burst or command held and no
// stop requested. Closes nothing: the layer's ResetAdapterLayer() does that.
void ResetD2xxUnit();

// Texts for statuses 1 to 17, appended to the failing call's name; index 0 is unused.
extern const std::array<const char*, 18> AdapterStatusTexts;

FT_STATUS AdapterOpen();
FT_STATUS AdapterClose();
// Read n captures into AdapterRxBuffer; returns the count read.
std::uint32_t AdapterRead(std::int32_t n);
// Write the first n bytes of AdapterTxBuffer; returns the count written.
std::uint32_t AdapterWrite(std::int32_t n);
FT_STATUS AdapterSetBaudRate();
FT_STATUS AdapterSetBitMode(std::uint8_t mask, std::uint8_t mode);
FT_STATUS AdapterSetLatencyTimer(std::uint8_t timer_ms);

// The error box text for `name` failing with `status`: empty above 17.
std::string AdapterErrorText(const std::string& name, FT_STATUS status);
// Shows that box and counts the failure, unless status is 0.
void AdapterReportError(const std::string& name, FT_STATUS status);

// Held for the run of a command; nested holds belong to the outermost one,
// which claims the board's adapter across processes (usb/adapter_claim.h).
// A claim another program holds is refused: the refusal's box is shown
// ("the adapter is in use by pelorin-cli, process 1234"), and the command
// has ended and failed before its first burst, which makes no call.
class AdapterCommand {
 public:
  AdapterCommand();
  ~AdapterCommand();
  AdapterCommand(const AdapterCommand&) = delete;
  AdapterCommand& operator=(const AdapterCommand&) = delete;
};

// True when the running command's claim of the adapter was refused.
bool AdapterCommandRefused();
// The text of the last refused claim since start; empty when none.
const std::string& LastAdapterRefusal();
// The running command's number: a new one for each outermost AdapterCommand,
// 0 outside a command. For what a command measures once and keeps for its
// run (the adapter's pace, isp/adapter_pace.h).
std::uint32_t AdapterCommandNumber();

// True when the running command has ended early (a failed burst, or a stop
// request): its remaining steps are to be skipped up to its release. False
// during the release and outside a command.
bool AdapterCommandEnded();
// True when the running command has failed: a burst failed, its release
// included, or a stop was asked for during it. Its result is then the failure
// text.
bool AdapterCommandFailed();
// Starts the running command's release: true when its bursts are to be made
// now, false when no burst of the command reached the adapter (nothing to
// release) or its release was attempted already. Always true outside a
// command.
bool AdapterBeginRelease();

// Holds the adapter open across the bursts made while it lives (nested holds
// belong to the outermost one), for the commands that are not the window's
// (info, verify, flash --fast): a burst's AdapterOpen then opens the adapter
// only when it is not open yet, its AdapterClose leaves it open, and a
// setting (bit mode, rate, latency timer) that is already what the open
// adapter has is not sent again. A burst that fails closes the adapter, so
// the next burst (the release) opens it anew. The adapter is closed at
// AdapterCloseHeld or when the outermost hold ends; that close fails the
// running command like any failed call.
class AdapterHeldOpen {
 public:
  AdapterHeldOpen();
  ~AdapterHeldOpen();
  AdapterHeldOpen(const AdapterHeldOpen&) = delete;
  AdapterHeldOpen& operator=(const AdapterHeldOpen&) = delete;
};
// Closes a held adapter now (the hold stays: a later burst opens it again).
void AdapterCloseHeld();
// FT_Open calls since start that gave a handle.
extern std::uint32_t AdapterOpens;

// Asks the running command to stop at its next burst; its release still
// runs. Safe to call from a signal handler; the request stays until
// AdapterClearStop.
void AdapterRequestStop();
bool AdapterStopRequested();
void AdapterClearStop();

// One write of a burst as a watcher sees it, for a program that shows its
// steps as they run (pelorin-cli -v). A burst that writes nothing (a mode
// change) is one trace with no states.
struct BurstTrace {
  double start_s = 0;  // steady clock: the write's call (the open's without a write)
  double end_s = 0;    // the write's return (or its read's), else the burst's close
  std::uint8_t mode = 0;
  std::uint32_t rate = 0;
  std::span<const std::uint8_t> states{};  // the line states written
  std::uint32_t read = 0;                  // captures read after them
  bool failed = false;                     // a call of the burst failed or was skipped
};
using BurstWatcher = std::function<void(const BurstTrace& trace)>;
// `watcher` is told of every write as the burst goes on past it; empty: none
// (the start value). Costs nothing without a watcher.
void WatchBursts(BurstWatcher watcher);

}  // namespace pelorin::usb

#endif  // PELORIN_USB_D2XX_UNIT_H_
