// The opt-in fast upload (`pelorin-cli flash FILE --fast`): the same erase
// and the same pages as the upload (isp/upload.h), near what the adapter can
// carry. The window and the plain `flash` never use it.
//
// Owns the fast byte rate, the two-state clocking of instruction bits, the
// waits after Chip Erase and each Write Program Memory Page, and the fast
// session: programming mode and the chip's bytes read as the read-back reads
// them (isp/readback.h), then Chip Erase and every page in one adapter open
// at the rate the low fuse allows, the after-pages hook (flash --verify) in
// the same session, and a release in one burst. Synchronous bursts of the
// session set the adapter's latency timer to its minimum. Follows the
// command rules of usb/d2xx_unit.h: its first failed burst ends it with one
// box, a stop request ends it before the next page (after the wait of the
// page it came in), and the release is attempted in every case the adapter
// was reached.
//
// The whole command is one adapter open (usb::AdapterHeldOpen), entered with
// the data sheet's waits. Before its first page the adapter's pace is
// measured where that pays (isp/adapter_pace.h, PhaseRate) and the rates
// lowered if it puts out more line images a baud than assumed. Nothing is taken as written on time
// alone: after Chip Erase and after each page, once the stream has left the
// adapter and tWD_ERASE or tWD_FLASH has passed, the chip is asked with Poll
// RDY/BSY (0xF0) until it is ready, within kBusyPollLimitMs; a write that
// does not end by then fails the upload, naming its page. A stop asked for
// during a page write still lets that write's tWD_FLASH pass before the
// release.
#ifndef PELORIN_ISP_FAST_UPLOAD_H_
#define PELORIN_ISP_FAST_UPLOAD_H_

#include <cstdint>
#include <string>
#include <vector>

#include "isp/chip_facts.h"
#include "isp/line_image.h"
#include "isp/readback.h"
#include "isp/upload.h"

namespace pelorin::isp {

// Each instruction bit takes two line images: the data bit set with SCK low,
// then SCK high with the data unchanged. MOSI therefore changes only while
// SCK is low, and SCK's high and low phases last one line image each.
inline constexpr int kFastBitStates = 2;
inline constexpr int kFastByteStates = 8 * kFastBitStates;
// One page: a Load Program Memory Page low and high byte per word, then the
// Write Program Memory Page: 257 instructions, 1,028 bytes, 16,448 states.
// A stream ends with one more line image, SCK low: the chip takes a byte
// when SCK falls after its eighth bit, so the last instruction is done then.
inline constexpr int kPageInstructions = 2 * kPageWords + 1;
inline constexpr int kFastPageStates = 4 * kPageInstructions * kFastByteStates;
inline constexpr int kStreamEndStates = 1;

// Each SCK phase lasts at least this many times the data sheet's limit for
// the selected clock (isp/readback.h: more than 2 CPU clocks below 12 MHz, 3
// at and above), for the adapter's rounding of the rate and the internal
// oscillator's tolerance.
inline constexpr double kFastSckMargin = 1.25;

// Data sheet 8272E, Table 27-16: tWD_FLASH 4.5 ms, tWD_ERASE 9 ms.
inline constexpr double kPageWriteMs = 4.5;
inline constexpr double kChipEraseMs = 9.0;
// A write call can return while the adapter's buffer from USB still holds
// line images (the FT232R data sheet gives 128 and 256 bytes in different
// places; the larger is taken); the first poll waits for those to go out at
// the rate, then for the write's time.
inline constexpr int kAdapterReceiveBufferBytes = 256;
// Poll RDY/BSY (data sheet 8272E, Table 27-19): 0xF0 0x00 0x00, the answer's
// bit 0 is 1 while a write is in progress.
inline constexpr IspInstruction kPollReadyBusy = {0xF0, 0x00, 0x00, 0x00};
// How long after the first poll a write may still be busy before the upload
// gives it up: ten times tWD_FLASH.
inline constexpr double kBusyPollLimitMs = 45;

// The fastest byte rate whose line images keep every SCK phase
// kFastSckMargin times the limit for a CPU clock of `cpu_hz`, within the
// adapter's range; kLineBaudRate for an unknown clock (0).
std::uint32_t FastRateForClock(double cpu_hz);
// The wait before the first poll after a write that ends with an instruction
// taking `busy_ms`, at byte rate `rate`.
double FirstPollWaitMs(double busy_ms, std::uint32_t rate);

// Writes `states` in one asynchronous burst at `rate`; LineState follows the
// last one. True when the write was made.
bool WriteStates(const std::vector<std::uint8_t>& states, std::uint32_t rate);
// After a write that keeps the chip busy `busy_ms` and whose stream went out
// at `rate` (0: a synchronous write whose captures are in, so the stream is
// out already): waits until the stream is out and that time has passed, then
// asks the chip with Poll RDY/BSY at `poll_rate` until it is ready. kOk when
// it is; kStillBusy when it still was kBusyPollLimitMs after the first poll;
// kOutOfStep when the poll was not echoed; kStopped or kAdapterFailed when
// the command ended. The first wait is made even when the command has ended
// (a stop), so that the release never cuts a write short. `polls` (if set)
// counts the polls sent.
ReadStatus WaitUntilReady(double busy_ms, std::uint32_t rate, std::uint32_t poll_rate,
                          int* polls = nullptr);

// Appends the 16 line images of each byte of `instruction`, most significant
// bit first, with reset low.
void AppendFastInstruction(const IspInstruction& instruction, std::vector<std::uint8_t>* states);
// Appends the line image that ends a stream: the last one with SCK low.
void EndFastStream(std::vector<std::uint8_t>* states);
// The line images of page `page` of the flash image: kFastPageStates, then
// the stream's end.
std::vector<std::uint8_t> FastPageStream(int page);

struct FastUploadOutcome {
  // kOk once the chip answered as the board's chip; else why nothing was
  // written (kAdapterFailed: its box has been shown).
  ReadStatus status = ReadStatus::kOk;
  ChipBytes chip;
  std::uint32_t rate = 0;       // of the erase and the pages
  std::uint32_t poll_rate = 0;  // of Poll RDY/BSY, a read
  int pages_written = 0;        // sent whole and waited out, and not still busy when asked
  int polls = 0;                // Poll RDY/BSY instructions sent
  // kStillBusy: the page whose write did not end (-1: the chip erase).
  int busy_page = -1;
};

// The line the command line prints for an upload that failed with
// kStillBusy: the page (word and byte address) and the wait it was given.
std::string StillBusyText(const FastUploadOutcome& outcome);

// The fast sequence over the current image; true when it ended with
// "  ok  " in the result field.
bool ProgramFlashImageFast(FastUploadOutcome* outcome);
// The command "HEX  >  Flash" with the fast sequence.
UploadOutcome UploadFast(FastUploadOutcome* outcome);

}  // namespace pelorin::isp

#endif  // PELORIN_ISP_FAST_UPLOAD_H_
