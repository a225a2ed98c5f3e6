#include "usb/d2xx_unit.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "seams/error_box.h"
#include "usb/adapter_claim.h"

namespace pelorin::usb {

// The module's state at its start values; ResetD2xxUnit() restores them.
FT_HANDLE AdapterHandle = nullptr;
std::uint32_t AdapterBaudRate = 0;
std::array<std::uint8_t, kAdapterBufferSize> AdapterTxBuffer{};
std::array<std::uint8_t, kAdapterBufferSize> AdapterRxBuffer{};
FT_STATUS AdapterLastStatus = FT_OK;
std::uint32_t AdapterFailures = 0;
std::uint32_t AdapterOpens = 0;

const std::array<const char*, 18> AdapterStatusTexts = {
    "",
    " - Invalid handle...",
    " - Device not found...",
    " - Device not opened...",
    " - General IO error...",
    " - Insufficient resources...",
    " - Invalid parameter...",
    " - Invalid baud rate...",
    " Device not opened for erase...",
    " Device not opened for write...",
    " - Failed to write...",
    " - EEPROM read failed...",
    " - EEPROM write failed...",
    " - EEPROM erase failed...",
    " - EEPROM not present...",
    " - EEPROM not programmed...",
    " - Invalid arguments...",
    " - Other error ...",
};

namespace {

// The burst between an AdapterOpen and its AdapterClose.
struct Burst {
  bool open = false;    // its FT_Open gave a handle that is not closed yet
  bool failed = false;  // a call failed or was not made: the rest is skipped
};

// The command that holds AdapterCommand.
struct Command {
  int holds = 0;
  bool ended = false;      // its later bursts make no call
  bool failed = false;     // its result is the failure text
  bool reached = false;    // a burst of it opened the adapter
  bool releasing = false;  // its release has begun
  bool boxed = false;      // a failed call of it has shown its box
};

// The adapter a hold keeps open, and the settings it has been given.
struct Hold {
  int holds = 0;
  bool open = false;
  std::optional<std::pair<std::uint8_t, std::uint8_t>> bit_mode;  // mask, mode
  std::optional<std::uint32_t> baud_rate;
  std::optional<std::uint8_t> latency_ms;
};

Burst burst;
Command command;
std::uint32_t commands_begun = 0;
Hold hold;
// The running command's claim of the adapter, and the last refusal met.
std::unique_ptr<AdapterClaim> command_claim;
std::string last_refusal;

// No adapter held open; the holds stay.
void ForgetHeldAdapter() {
  const int holds = hold.holds;
  hold = Hold{};
  hold.holds = holds;
}
std::atomic<int> stop_requested{0};  // set by the stop signals' handler, on any thread

// The watcher and the write it has not been told of yet.
struct Watch {
  BurstWatcher watcher;
  bool pending = false;
  bool wrote = false;  // the open burst has written
  BurstTrace trace;
  std::vector<std::uint8_t> states;
};
Watch watch;

}  // namespace

void ResetD2xxUnit() {
  AdapterHandle = nullptr;
  AdapterBaudRate = 0;
  AdapterTxBuffer.fill(0);
  AdapterRxBuffer.fill(0);
  AdapterLastStatus = FT_OK;
  AdapterFailures = 0;
  AdapterOpens = 0;
  burst = {};
  hold = {};
  command = {};
  command_claim.reset();
  last_refusal.clear();
  stop_requested = 0;
  watch = {};
}

void WatchBursts(BurstWatcher watcher) {
  watch = {};
  watch.watcher = std::move(watcher);
}

namespace {

bool InCommand() {
  return command.holds > 0;
}

// A stop request ends the running command, except during its release.
void TakeStopRequest() {
  if (InCommand() && !command.releasing && stop_requested != 0) {
    command.ended = true;
    command.failed = true;
  }
}

// The failed call's box; the burst and the running command end with it. A
// failure of the release after the command's own box is said without a box
// of its own.
void Fail(const char* name, FT_STATUS status) {
  if (InCommand() && command.releasing && command.boxed) {
    ++AdapterFailures;
    seams::ShowFollowingFailure(AdapterErrorText(name, status));
  } else {
    AdapterReportError(name, status);
    if (InCommand()) command.boxed = true;
  }
  watch.trace.failed = true;
  burst.failed = true;
  if (InCommand()) {
    command.ended = true;
    command.failed = true;
  }
}

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The watcher is told of the pending write, which ended now.
void TellPending() {
  if (!watch.pending) return;
  watch.pending = false;
  if (watch.trace.end_s == 0) watch.trace.end_s = SteadySeconds();
  watch.trace.failed = watch.trace.failed || burst.failed;
  watch.trace.states = watch.states;
  watch.watcher(watch.trace);
}

// A write (or, with `states` empty, the burst itself) starts a trace.
void BeginTrace(std::span<const std::uint8_t> states) {
  TellPending();
  watch.pending = true;
  watch.trace = {.start_s = SteadySeconds(), .mode = watch.trace.mode, .rate = AdapterBaudRate};
  watch.states.assign(states.begin(), states.end());
}

// A count outside the buffers would read or write past them; such a call
// goes to the adapter as a count of 0 and fails there or moves nothing.
std::uint32_t BufferCount(std::int32_t n) {
  if (n < 0) return 0;
  return static_cast<std::uint32_t>(n) > kAdapterBufferSize ? kAdapterBufferSize
                                                            : static_cast<std::uint32_t>(n);
}

}  // namespace

FT_STATUS AdapterOpen() {
  if (watch.watcher) TellPending();
  burst = Burst{};
  TakeStopRequest();
  if (InCommand() && command.ended) {
    burst.failed = true;
    return kAdapterCallSkipped;
  }
  if (watch.watcher) {
    BeginTrace({});
    watch.wrote = false;
  }
  if (hold.open) {
    burst.open = true;
    if (InCommand()) command.reached = true;
    return FT_OK;
  }
  FT_STATUS status = FT_Open(0, &AdapterHandle);
  if (status != FT_OK) {
    Fail("FT_Open", status);
    return status;
  }
  ++AdapterOpens;
  burst.open = true;
  if (hold.holds > 0) {
    ForgetHeldAdapter();
    hold.open = true;
  }
  if (InCommand()) command.reached = true;
  return status;
}

FT_STATUS AdapterClose() {
  // A close without an open of its own (a caller's stray close) is made too.
  if (burst.failed && !burst.open) return kAdapterCallSkipped;
  const bool failed_before = burst.failed;
  burst.open = false;
  if (watch.watcher) TellPending();
  if (hold.open && !failed_before) return FT_OK;  // stays open for the next burst
  ForgetHeldAdapter();
  FT_STATUS status = FT_Close(AdapterHandle);
  if (status != FT_OK) {
    if (failed_before) {
      ++AdapterFailures;  // the burst's box has been shown already
    } else {
      Fail("FT_Close", status);
    }
  }
  return status;
}

std::uint32_t AdapterRead(std::int32_t n) {
  if (burst.failed) return 0;
  std::uint32_t count = 0;
  AdapterLastStatus = FT_Read(AdapterHandle, AdapterRxBuffer.data(), BufferCount(n), &count);
  if (AdapterLastStatus != FT_OK) Fail("FT_Read", AdapterLastStatus);
  if (watch.pending) {
    watch.trace.read += count;
    watch.trace.end_s = SteadySeconds();
  }
  return count;
}

std::uint32_t AdapterWrite(std::int32_t n) {
  if (burst.failed) return 0;
  if (watch.watcher) {
    const std::span<const std::uint8_t> states(AdapterTxBuffer.data(), BufferCount(n));
    if (watch.wrote) {
      BeginTrace(states);
    } else {
      // The burst's first write takes over the open's trace and its time.
      watch.wrote = true;
      watch.states.assign(states.begin(), states.end());
    }
  }
  std::uint32_t count = 0;
  AdapterLastStatus = FT_Write(AdapterHandle, AdapterTxBuffer.data(), BufferCount(n), &count);
  if (AdapterLastStatus != FT_OK) Fail("FT_Write", AdapterLastStatus);
  if (watch.pending) watch.trace.end_s = SteadySeconds();
  return count;
}

FT_STATUS AdapterSetBaudRate() {
  if (burst.failed) return kAdapterCallSkipped;
  watch.trace.rate = AdapterBaudRate;
  if (hold.open && hold.baud_rate == AdapterBaudRate) return FT_OK;
  FT_STATUS status = FT_SetBaudRate(AdapterHandle, AdapterBaudRate);
  if (status != FT_OK) {
    Fail("FT_SetBaudRate", status);
  } else if (hold.open) {
    hold.baud_rate = AdapterBaudRate;
  }
  return status;
}

FT_STATUS AdapterSetBitMode(std::uint8_t mask, std::uint8_t mode) {
  if (burst.failed) return kAdapterCallSkipped;
  const std::pair<std::uint8_t, std::uint8_t> setting = {mask, mode};
  watch.trace.mode = mode;
  if (hold.open && hold.bit_mode == setting) return FT_OK;
  FT_STATUS status = FT_SetBitMode(AdapterHandle, mask, mode);
  if (status != FT_OK) {
    Fail("FT_SetBitMode ", status);
  } else if (hold.open) {
    hold.bit_mode = setting;
  }
  return status;
}

FT_STATUS AdapterSetLatencyTimer(std::uint8_t timer_ms) {
  if (burst.failed) return kAdapterCallSkipped;
  if (hold.open && hold.latency_ms == timer_ms) return FT_OK;
  FT_STATUS status = FT_SetLatencyTimer(AdapterHandle, timer_ms);
  if (status != FT_OK) {
    Fail("FT_SetLatencyTimer", status);
  } else if (hold.open) {
    hold.latency_ms = timer_ms;
  }
  return status;
}

AdapterHeldOpen::AdapterHeldOpen() {
  ++hold.holds;
}

AdapterHeldOpen::~AdapterHeldOpen() {
  if (hold.holds == 1) AdapterCloseHeld();
  --hold.holds;
}

void AdapterCloseHeld() {
  if (!hold.open) return;
  ForgetHeldAdapter();
  burst = Burst{};
  const FT_STATUS status = FT_Close(AdapterHandle);
  if (status != FT_OK) {
    AdapterReportError("FT_Close", status);
    if (InCommand()) command.failed = true;
  }
}

std::string AdapterErrorText(const std::string& name, FT_STATUS status) {
  if (status == 0 || status >= AdapterStatusTexts.size()) return "";
  return name + AdapterStatusTexts[status];
}

void AdapterReportError(const std::string& name, FT_STATUS status) {
  if (status == FT_OK) return;
  ++AdapterFailures;
  seams::ShowErrorBox(AdapterErrorText(name, status));
}

AdapterCommand::AdapterCommand() {
  if (command.holds++ > 0) return;
  command = Command{.holds = 1};
  ++commands_begun;
  // The adapter for the whole command, across processes: refused, the
  // command touches nothing (no burst, so no release either).
  command_claim = std::make_unique<AdapterClaim>();
  if (command_claim->refused()) {
    command.ended = true;
    command.failed = true;
    last_refusal = command_claim->refusal();
    seams::ShowErrorBox(last_refusal);
  }
}

AdapterCommand::~AdapterCommand() {
  if (--command.holds > 0) return;
  command = Command{};
  command_claim.reset();
}

bool AdapterCommandRefused() {
  return InCommand() && command_claim && command_claim->refused();
}

const std::string& LastAdapterRefusal() {
  return last_refusal;
}

std::uint32_t AdapterCommandNumber() {
  return InCommand() ? commands_begun : 0;
}

bool AdapterCommandEnded() {
  TakeStopRequest();
  return InCommand() && command.ended && !command.releasing;
}

bool AdapterCommandFailed() {
  // A stop asked for during the release fails the command too.
  return InCommand() && (command.failed || stop_requested != 0);
}

bool AdapterBeginRelease() {
  if (!InCommand()) return true;
  if (!command.reached || command.releasing) return false;
  command.releasing = true;
  command.ended = false;
  return true;
}

void AdapterRequestStop() {
  stop_requested = 1;
}

bool AdapterStopRequested() {
  return stop_requested != 0;
}

void AdapterClearStop() {
  stop_requested = 0;
}

}  // namespace pelorin::usb
