#include "isp/fast_upload.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "image/hex_loader.h"
#include "isp/adapter_pace.h"
#include "isp/programming_mode.h"
#include "seams/events.h"
#include "serial/clock.h"
#include "usb/d2xx_unit.h"

namespace pelorin::isp {
namespace {

constexpr int kPageBytes = 2 * kPageWords;

void SetEdit6(const char* text) {
  if (BoundUploadFields().Edit6) BoundUploadFields().Edit6(text);
}
void SetProgressMaximum(int maximum) {
  if (BoundUploadFields().ProgressMaximum) BoundUploadFields().ProgressMaximum(maximum);
}
void SetProgressPosition(int position) {
  if (BoundUploadFields().ProgressPosition) BoundUploadFields().ProgressPosition(position);
}

bool Going() {
  return !usb::AdapterCommandEnded();
}

// The pages the upload writes, and the count its progress bar goes up to.
int ProgressPages() {
  const int image_pages = static_cast<int>(image::FlashImage.size()) / kPageBytes;
  return std::min<int>(static_cast<int>(image::ImageTop / kPageBytes) + 1, image_pages);
}

ReadStatus WaitUntilReady(double busy_ms, FastUploadOutcome* outcome) {
  return isp::WaitUntilReady(busy_ms, outcome->rate, outcome->poll_rate, &outcome->polls);
}

// Chip Erase and every page, each confirmed, in the held adapter open.
void WriteEraseAndPages(FastUploadOutcome* outcome) {
  const std::vector<int> pages = PagesToVerify();
  SetProgressMaximum(ProgressPages());
  std::vector<std::uint8_t> erase;
  AppendFastInstruction(kChipErase, &erase);
  EndFastStream(&erase);
  if (!WriteStates(erase, outcome->rate)) return;
  outcome->status = WaitUntilReady(kChipEraseMs, outcome);
  for (int page : pages) {
    if (outcome->status != ReadStatus::kOk || !Going()) break;
    if (!WriteStates(FastPageStream(page), outcome->rate)) break;
    outcome->status = WaitUntilReady(kPageWriteMs, outcome);
    if (outcome->status == ReadStatus::kStillBusy) outcome->busy_page = page;
    // Its stream went out and its write time has passed: unless the chip
    // still said busy, the page is written, also when a stop or a failed
    // poll came after it.
    const bool written = outcome->status != ReadStatus::kStillBusy;
    if (written) {
      ++outcome->pages_written;
      SetProgressPosition(page + 1);
    }
    if (outcome->status != ReadStatus::kOk) break;
    seams::ProcessPendingEvents();
  }
}

// Clock low, then reset high (the target runs what was written), then the
// adapter's lines back to their serial function, in one burst; attempted
// once, and only when the command reached the adapter. Then the held
// adapter is closed.
void Release() {
  if (usb::AdapterBeginRelease()) {
    LineState &= ~BitSck;
    usb::AdapterTxBuffer[0] = static_cast<std::uint8_t>(LineState);
    LineState |= BitReset;
    usb::AdapterTxBuffer[1] = static_cast<std::uint8_t>(LineState);
    TxLength = 2;
    usb::AdapterOpen();
    usb::AdapterSetBitMode(BitBangMask, usb::BitModeAsync);
    usb::AdapterBaudRate = kLineBaudRate;
    usb::AdapterSetBaudRate();
    usb::AdapterWrite(TxLength);
    usb::AdapterSetBitMode(BitBangMask, usb::BitModeReset);
    usb::AdapterClose();
  }
  usb::AdapterCloseHeld();
  SetProgressPosition(0);
}

}  // namespace

std::uint32_t FastRateForClock(double cpu_hz) {
  if (!(cpu_hz > 0)) return kLineBaudRate;
  const int clocks = cpu_hz >= kSckFastClockHz ? kSckPhaseClocksFast : kSckPhaseClocksSlow;
  // Each phase is one line image of 1 / (16 x rate) s, at least
  // margin x clocks / cpu_hz.
  const double rate = std::floor(cpu_hz / (kLineStatesPerBaud * clocks * kFastSckMargin));
  return static_cast<std::uint32_t>(
      std::clamp(rate, static_cast<double>(kMinAdapterRate), static_cast<double>(kMaxAdapterRate)));
}

double FirstPollWaitMs(double busy_ms, std::uint32_t rate) {
  const double drain_ms = 1000.0 * kAdapterReceiveBufferBytes / (kLineStatesPerBaud * rate);
  return busy_ms + drain_ms;
}

bool WriteStates(const std::vector<std::uint8_t>& states, std::uint32_t rate) {
  const std::uint32_t failures = usb::AdapterFailures;
  const std::size_t n = std::min(states.size(), usb::kAdapterBufferSize);
  std::copy_n(states.begin(), n, usb::AdapterTxBuffer.begin());
  TxLength = static_cast<std::int32_t>(n);
  usb::AdapterOpen();
  usb::AdapterSetBitMode(BitBangMask, usb::BitModeAsync);
  usb::AdapterBaudRate = rate;
  usb::AdapterSetBaudRate();
  const bool written = usb::AdapterWrite(TxLength) == n && usb::AdapterFailures == failures;
  usb::AdapterClose();
  if (n > 0) LineState = states[n - 1];
  return written;
}

ReadStatus WaitUntilReady(double busy_ms, std::uint32_t rate, std::uint32_t poll_rate, int* polls) {
  serial::DelayMs(rate == 0 ? busy_ms : FirstPollWaitMs(busy_ms, rate));
  const double limit = serial::ClockNowMs() + kBusyPollLimitMs;
  std::array<std::uint8_t, 4> replies{};
  auto ended = [] {
    return usb::AdapterStopRequested() ? ReadStatus::kStopped : ReadStatus::kAdapterFailed;
  };
  while (true) {
    if (!Going()) return ended();
    const bool complete = TransferTwoStateInstructions({&kPollReadyBusy, 1}, poll_rate, replies);
    if (polls != nullptr) ++*polls;
    if (!Going()) return ended();
    if (!complete || replies[1] != kPollReadyBusy[0] || replies[2] != kPollReadyBusy[1]) {
      return ReadStatus::kOutOfStep;
    }
    if ((replies[3] & 0x01) == 0) return ReadStatus::kOk;
    if (serial::ClockNowMs() > limit) return ReadStatus::kStillBusy;
  }
}

void AppendFastInstruction(const IspInstruction& instruction, std::vector<std::uint8_t>* states) {
  AppendTwoStateInstruction(instruction, states);
}

std::string StillBusyText(const FastUploadOutcome& outcome) {
  char text[160];
  if (outcome.busy_page < 0) {
    std::snprintf(text, sizeof text, "the chip erase did not end within %.0f ms (Poll RDY/BSY)",
                  kChipEraseMs + kBusyPollLimitMs);
  } else {
    const int word = outcome.busy_page * kPageWords;
    std::snprintf(text, sizeof text,
                  "page 0x%04X (bytes 0x%05X-0x%05X) did not end its write within %.1f ms (Poll "
                  "RDY/BSY): it may not be written",
                  static_cast<unsigned>(word), static_cast<unsigned>(2 * word),
                  static_cast<unsigned>(2 * word + kPageBytes - 1),
                  kPageWriteMs + kBusyPollLimitMs);
  }
  return text;
}

void EndFastStream(std::vector<std::uint8_t>* states) {
  const std::uint8_t last = states->empty() ? 0 : states->back();
  states->push_back(static_cast<std::uint8_t>(last & ~BitSck));
}

std::vector<std::uint8_t> FastPageStream(int page) {
  std::vector<std::uint8_t> states;
  states.reserve(kFastPageStates + kStreamEndStates);
  const std::size_t base = static_cast<std::size_t>(page) * kPageBytes;
  for (int j = 0; j < kPageWords; ++j) {
    const auto word = static_cast<std::uint8_t>(j);
    AppendFastInstruction({kLoadPageLow, 0x00, word, image::FlashImage[base + 2 * j]}, &states);
    AppendFastInstruction({kLoadPageHigh, 0x00, word, image::FlashImage[base + 2 * j + 1]},
                          &states);
  }
  const auto address = static_cast<std::uint16_t>(page * kPageWords);
  AppendFastInstruction({kWritePage, static_cast<std::uint8_t>(address >> 8),
                         static_cast<std::uint8_t>(address & 0xFF), 0x00},
                        &states);
  EndFastStream(&states);
  return states;
}

bool ProgramFlashImageFast(FastUploadOutcome* outcome) {
  *outcome = FastUploadOutcome{};
  usb::AdapterCommand command;
  const usb::AdapterHeldOpen held;  // one open for the whole command
  const MinimumSyncLatency latency;
  const std::uint32_t failures = usb::AdapterFailures;
  if (!EnterForReading()) {
    outcome->status =
        usb::AdapterFailures != failures ? ReadStatus::kAdapterFailed : ReadStatus::kNoAnswer;
  } else {
    outcome->status = ReadChipBytes(&outcome->chip);
    if (outcome->status == ReadStatus::kOk && !IsBoardChip(outcome->chip)) {
      outcome->status = ReadStatus::kNotBoardChip;
    }
  }
  if (outcome->status == ReadStatus::kOk) {
    SetEdit6(kUploadRunningText);
    seams::ProcessPendingEvents();
    const double cpu_hz = SelectedCpuClockHz(outcome->chip.low);
    // The erase and the pages, then a poll after each (about two
    // instructions' worth).
    const auto pages = static_cast<double>(PagesToVerify().size());
    outcome->rate = PhaseRate(FastRateForClock(cpu_hz), (pages + 1) * (kFastPageStates + 1),
                              kAsyncCeilingStatesPerS);
    outcome->poll_rate = PhaseRate(ReadRateForClock(cpu_hz), (pages + 1) * 2 * 4 * kFastByteStates,
                                   kPaceCeilingStatesPerS);
    // The pages at the polls' rate (longer SCK phases) where even an adapter
    // of the fewest line states a baud puts them out at the ceiling there:
    // then a page and its poll need no change of rate.
    if (kFewestStatesPerBaud * outcome->poll_rate >= kAsyncCeilingStatesPerS) {
      outcome->rate = outcome->poll_rate;
    }
    if (Going()) WriteEraseAndPages(outcome);
    if (Going() && outcome->status == ReadStatus::kOk) RunAfterPages();
  }
  Release();
  if (usb::AdapterStopRequested()) outcome->status = ReadStatus::kStopped;
  // The result comes after the release, which can fail too.
  const bool ok = outcome->status == ReadStatus::kOk && !usb::AdapterCommandFailed();
  SetEdit6(ok ? kUploadOkText : kUploadFailedText);
  return ok;
}

UploadOutcome UploadFast(FastUploadOutcome* outcome) {
  return UploadWith([outcome] { return ProgramFlashImageFast(outcome); });
}

}  // namespace pelorin::isp
