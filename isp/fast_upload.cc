#include "isp/fast_upload.h"

#include <algorithm>
#include <cmath>

#include "image/hex_loader.h"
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

// Writes `states` in the open burst; LineState follows the last one.
void WriteStates(const std::vector<std::uint8_t>& states) {
  const std::size_t n = std::min(states.size(), usb::kAdapterBufferSize);
  std::copy_n(states.begin(), n, usb::AdapterTxBuffer.begin());
  TxLength = static_cast<std::int32_t>(n);
  usb::AdapterWrite(TxLength);
  if (n > 0) LineState = states[n - 1];
}

// The pages the upload writes, and the count its progress bar goes up to.
int ProgressPages() {
  const int image_pages = static_cast<int>(image::FlashImage.size()) / kPageBytes;
  return std::min<int>(static_cast<int>(image::ImageTop / kPageBytes) + 1, image_pages);
}

// Chip Erase and every page in one adapter open, at `rate`.
void WriteEraseAndPages(std::uint32_t rate, FastUploadOutcome* outcome) {
  const std::vector<int> pages = PagesToVerify();
  SetProgressMaximum(ProgressPages());
  usb::AdapterOpen();
  usb::AdapterSetBitMode(BitBangMask, usb::BitModeAsync);
  usb::AdapterBaudRate = rate;
  usb::AdapterSetBaudRate();
  std::vector<std::uint8_t> erase;
  AppendFastInstruction(kChipErase, &erase);
  EndFastStream(&erase);
  // Each wait follows its write even when a stop came during the write: the
  // chip is busy with what reached it, and the release must not cut that short.
  WriteStates(erase);
  serial::DelayMs(FastWaitMs(kChipEraseMs, rate));
  for (int page : pages) {
    if (!Going()) break;
    WriteStates(FastPageStream(page));
    serial::DelayMs(FastWaitMs(kPageWriteMs, rate));
    if (!Going()) break;
    ++outcome->pages_written;
    SetProgressPosition(page + 1);
    seams::ProcessPendingEvents();
  }
  usb::AdapterClose();
}

// Clock low, then reset high (the target runs what was written), then the
// adapter's lines back to their serial function, in one burst; attempted
// once, and only when the command reached the adapter.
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

double FastWaitMs(double busy_ms, std::uint32_t rate) {
  const double drain_ms = 1000.0 * kAdapterReceiveBufferBytes / (kLineStatesPerBaud * rate);
  return busy_ms + drain_ms + kWriteWaitMarginMs;
}

void AppendFastInstruction(const IspInstruction& instruction, std::vector<std::uint8_t>* states) {
  for (std::uint8_t byte : instruction) {
    for (int mask = 0x80; mask != 0; mask >>= 1) {
      const std::uint8_t data = (byte & mask) != 0 ? BitMosi : 0;
      states->push_back(data);           // data set, SCK low
      states->push_back(data | BitSck);  // SCK high: the chip samples the bit
    }
  }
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
    outcome->rate = FastRateForClock(SelectedCpuClockHz(outcome->chip.low));
    WriteEraseAndPages(outcome->rate, outcome);
    if (Going()) RunAfterPages();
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
