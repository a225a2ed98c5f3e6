// The flash upload: erase the target and program every non-blank page of the
// flash image up to the highest loaded address.
//
// Owns PageWords and the upload's result field (Edit6) and progress bar
// (ProgressBar2), which the window or the command line binds as plain
// callbacks. Reads FlashImage and ImageTop, never writes them. Page streams
// are queued through the line image and sent one burst per page; nothing is
// read back from flash. Ends at its first failed burst or at a stop request
// (usb/d2xx_unit.h), then releases the target; the result field shows its
// final text after the release.
#ifndef PELORIN_ISP_UPLOAD_H_
#define PELORIN_ISP_UPLOAD_H_

#include <cstdint>
#include <functional>
#include <string>

#include "isp/line_image.h"
#include "seams/line_view.h"

namespace pelorin::isp {

extern int PageWords;  // flash page size in words, set to 128 by every upload

inline constexpr int kPageWords = 128;
inline constexpr std::uint32_t kPageBaudRate = 38400;

inline constexpr const char* kUploadRunningText = " ........";
inline constexpr const char* kUploadOkText = "  ok  ";
inline constexpr const char* kUploadFailedText = " Fehler";

// Chip Erase: 0xAC 0x80 0x00 0x00. Load Program Memory Page: 0x40 (low byte)
// and 0x48 (high byte), 0x00, word, data. Write Program Memory Page: 0x4C,
// word address high, low, 0x00.
inline constexpr std::uint8_t kChipErase1 = 0xAC;
inline constexpr std::uint8_t kChipErase2 = 0x80;
inline constexpr std::uint8_t kLoadPageLow = 0x40;
inline constexpr std::uint8_t kLoadPageHigh = 0x48;
inline constexpr std::uint8_t kWritePage = 0x4C;
inline constexpr IspInstruction kChipErase = {kChipErase1, kChipErase2, 0x00, 0x00};

// Fixed waits (busy) and sleeps (the operating system's) of the sequence. The
// datasheet's busy times are 9 ms for a chip erase and 4.5 ms for a page.
inline constexpr double kAfterEraseWaitMs = 10;
inline constexpr int kAfterEraseSleepMs = 100;
inline constexpr double kAfterPageWaitMs = 20;
inline constexpr int kAfterPageSleepMs = 20;
inline constexpr double kBeforeResetReleaseWaitMs = 50;
inline constexpr int kAfterResetReleaseSleepMs = 50;
inline constexpr double kBeforeAdapterResetWaitMs = 50;

struct UploadFields {
  seams::LineView* Memo1 = nullptr;  // the HEX listing
  std::function<void(const std::string& text)> Edit6{};
  std::function<void(int maximum)> ProgressMaximum{};  // ProgressBar2's maximum
  std::function<void(int position)> ProgressPosition{};
};
void BindUploadFields(UploadFields fields);

// Puts PageWords back to 128; unbinds the fields and the after-pages hook.
void ResetUpload();

// The instruction stream of page `page` of the flash image (1,028 instruction
// bytes), queued after whatever is queued.
void QueuePageStream(int page);

// Runs after the last page stream and its waits, before the release, in the
// same programming session, when every page went out without an adapter
// failure: `flash --verify` reads the pages back there. Empty: nothing.
void SetAfterPages(std::function<void()> after_pages);

// The programming sequence over the current image: programming mode, erase,
// pages, release, then the result. Returns true when it ended with "  ok  ".
bool ProgramFlashImage();

enum class UploadOutcome {
  kBusy,     // another command was running: nothing was done
  kNotRead,  // no file chosen, or it cannot be read: the board was not touched
  kBroken,   // the file is broken (its error box was shown): the board was not touched
  kOk,       // "  ok  "
  kFailed,   // " Fehler"
};

// The command "HEX  >  Flash": loads a file chosen through the file-choice
// seam into the image and the listing, and programs it.
UploadOutcome Upload();
// The same command with `program` in place of ProgramFlashImage (the fast
// upload, isp/fast_upload.h).
UploadOutcome UploadWith(const std::function<bool()>& program);
// What another programming sequence shares with this one: the bound fields
// and the hook set by SetAfterPages (RunAfterPages does nothing when none is).
const UploadFields& BoundUploadFields();
void RunAfterPages();
// The button's handler: Upload, false when another command was running.
bool UploadClick();

}  // namespace pelorin::isp

#endif  // PELORIN_ISP_UPLOAD_H_
