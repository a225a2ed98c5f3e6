#include "isp/upload.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "image/hex_loader.h"
#include "isp/line_image.h"
#include "isp/programming_mode.h"
#include "isp/running_command.h"
#include "seams/events.h"
#include "serial/clock.h"
#include "serial/serial_port.h"
#include "usb/d2xx_unit.h"

namespace pelorin::isp {

// The module's state at its start values; ResetUpload() restores them.
int PageWords = kPageWords;
namespace {
UploadFields fields;
std::function<void()> after_pages_hook;
}  // namespace

void ResetUpload() {
  PageWords = kPageWords;
  fields = {};
  after_pages_hook = nullptr;
}

namespace {

void SetEdit6(const char* text) {
  if (fields.Edit6) fields.Edit6(text);
}
void SetProgressMaximum(int maximum) {
  if (fields.ProgressMaximum) fields.ProgressMaximum(maximum);
}
void SetProgressPosition(int position) {
  if (fields.ProgressPosition) fields.ProgressPosition(position);
}

void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int PageBytes() {
  return 2 * PageWords;
}

bool PageIsBlank(int page) {
  const auto first = image::FlashImage.begin() + page * PageBytes();
  return std::all_of(first, first + PageBytes(), [](std::uint8_t b) { return b == 0xFF; });
}

// Clock low, then reset high (the target runs what was written), then the
// adapter's lines back to their serial function; attempted once, and only
// when the command reached the adapter.
void ReleaseTarget() {
  if (!usb::AdapterBeginRelease()) {
    SetProgressPosition(0);
    return;
  }
  DriveClockLine(0);
  serial::DelayMs(kBeforeResetReleaseWaitMs);
  DriveResetLine(1);
  SleepMs(kAfterResetReleaseSleepMs);
  SetProgressPosition(0);
  serial::DelayMs(kBeforeAdapterResetWaitMs);
  ResetAdapterMode();
}

}  // namespace

void BindUploadFields(UploadFields new_fields) {
  fields = std::move(new_fields);
}

void SetAfterPages(std::function<void()> after_pages) {
  after_pages_hook = std::move(after_pages);
}

void QueuePageStream(int page) {
  const int base = page * PageBytes();
  for (int j = 0; j < PageWords; ++j) {
    const auto word = static_cast<std::uint8_t>(j);
    QueueIspInstruction({kLoadPageLow, 0x00, word, image::FlashImage[base + 2 * j]});
    QueueIspInstruction({kLoadPageHigh, 0x00, word, image::FlashImage[base + 2 * j + 1]});
  }
  const auto address = static_cast<std::uint16_t>(page * PageWords);
  QueueIspInstruction({kWritePage, static_cast<std::uint8_t>(address >> 8),
                       static_cast<std::uint8_t>(address & 0xFF), 0x00});
}

bool ProgramFlashImage() {
  usb::AdapterCommand command;
  auto going = [] { return !usb::AdapterCommandEnded(); };

  // An echo assembled after a failed adapter call comes from stale captures
  // and does not count.
  const bool entered = EnterProgrammingMode();
  if (entered) {
    SetEdit6(kUploadRunningText);
    seams::ProcessPendingEvents();
    TransferIspByte(0x00);  // byte 4 of Programming Enable
    if (going()) serial::DelayMs(kAfterEnableWaitMs);
    TransferIspInstruction(kChipErase);
    if (going()) {
      serial::DelayMs(kAfterEraseWaitMs);
      const int image_pages = static_cast<int>(image::FlashImage.size()) / PageBytes();
      const int pages =
          std::min<int>(static_cast<int>(image::ImageTop / PageBytes()) + 1, image_pages);
      SleepMs(kAfterEraseSleepMs);
      SetProgressMaximum(pages);
      for (int page = 0; page < pages && going(); ++page) {
        if (PageIsBlank(page)) continue;
        TxLength = 0;
        QueuePageStream(page);
        // A stream that went out is waited for and counted, also when a
        // stop came during its burst: the page is written.
        if (!SendQueue(kPageBaudRate)) break;
        serial::DelayMs(kAfterPageWaitMs);
        SetProgressPosition(page + 1);
        if (!going()) break;
        SleepMs(kAfterPageSleepMs);
        seams::ProcessPendingEvents();
        serial::SerialPurge();
      }
    }
    if (!usb::AdapterCommandEnded() && after_pages_hook) after_pages_hook();
  }
  ReleaseTarget();
  // The result comes after the release, which can fail too.
  const bool ok = entered && !usb::AdapterCommandFailed();
  SetEdit6(ok ? kUploadOkText : kUploadFailedText);
  return ok;
}

const UploadFields& BoundUploadFields() {
  return fields;
}

void RunAfterPages() {
  if (after_pages_hook) after_pages_hook();
}

UploadOutcome Upload() {
  return UploadWith(ProgramFlashImage);
}

UploadOutcome UploadWith(const std::function<bool()>& program) {
  RunningCommand run;
  if (!run.acquired()) return UploadOutcome::kBusy;
  // Another program holds the adapter: its box is shown, no file is asked for.
  if (usb::AdapterCommandRefused()) {
    SetEdit6(kUploadFailedText);
    return UploadOutcome::kFailed;
  }
  PageWords = kPageWords;
  seams::VectorLineView scratch;
  seams::LineView& listing = fields.Memo1 != nullptr ? *fields.Memo1 : scratch;
  switch (image::LoadHexFile(listing)) {
    case image::LoadOutcome::kNotRead:
      return UploadOutcome::kNotRead;
    case image::LoadOutcome::kBroken:
      return UploadOutcome::kBroken;
    case image::LoadOutcome::kRead:
      break;
  }
  return program() ? UploadOutcome::kOk : UploadOutcome::kFailed;
}

bool UploadClick() {
  return Upload() != UploadOutcome::kBusy;
}

}  // namespace pelorin::isp
