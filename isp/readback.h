// Reading the board back: signature, fuse and lock bytes, and flash pages
// compared with the flash image.
//
// Owns the read instructions, the choice of the byte rate from the clock the
// fuses select and the adapter's measured pace (isp/adapter_pace.h), and the
// read-back sessions of `info` and `verify` (the entry with the data sheet's
// waits, reads, release) in one adapter open. Every read goes through the
// line image in synchronous bursts of many instructions, two line images a
// bit, with the answer taken from the captures of byte 4; the echoes of
// bytes 1 and 2 are checked in every instruction, so a board that does not
// answer is never taken for one whose flash reads 0x00 or 0xFF. Reads
// FlashImage and ImageTop, never writes them; writes nothing to the chip.
#ifndef PELORIN_ISP_READBACK_H_
#define PELORIN_ISP_READBACK_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "isp/chip_facts.h"
#include "isp/line_image.h"

namespace pelorin::isp {

// Read instructions; the answer comes in byte 4. Read Signature Byte carries
// the byte's index in byte 3, Read Program Memory the word address in bytes
// 2 and 3.
inline constexpr std::uint8_t kReadSignature = 0x30;
inline constexpr IspInstruction kReadFuseLow = {0x50, 0x00, 0x00, 0x00};
inline constexpr IspInstruction kReadFuseHigh = {0x58, 0x08, 0x00, 0x00};
inline constexpr IspInstruction kReadFuseExtended = {0x50, 0x08, 0x00, 0x00};
inline constexpr IspInstruction kReadLock = {0x58, 0x00, 0x00, 0x00};
inline constexpr std::uint8_t kReadProgramLow = 0x20;
inline constexpr std::uint8_t kReadProgramHigh = 0x28;

// The SCK limit of serial programming (data sheet 8272E, "Serial
// Downloading"): SCK low and high each longer than 2 CPU clocks below
// 12 MHz, 3 at 12 MHz and above.
inline constexpr double kSckFastClockHz = 12e6;
inline constexpr int kSckPhaseClocksSlow = 2;
inline constexpr int kSckPhaseClocksFast = 3;
// In bit-bang mode the adapter puts out 16 line images per baud (FTDI
// AN232R-01, "Bit Bang Modes for the FT232R and FT245R"); the shortest SCK
// phase of a stream, SCK high, is one line image.
inline constexpr double kLineStatesPerBaud = 16;
// Reads keep that phase at least this many times the limit, for the
// adapter's rounding of the rate and the oscillator's tolerance.
inline constexpr double kSckMargin = 2;
// The adapter's highest rate (FT232R data sheet: 3 MBd).
inline constexpr std::uint32_t kMaxAdapterRate = 3000000;
inline constexpr std::uint32_t kMinAdapterRate = 183;

// The byte rate for a CPU clock of `cpu_hz`: the fastest that keeps every
// SCK phase kSckMargin times the limit. For an unknown clock (0) the entry's
// own rate, kLineBaudRate, which the chip has just answered at.
std::uint32_t ReadRateForClock(double cpu_hz);
// The same for the clock `low_fuse` selects.
std::uint32_t ReadRateForFuse(std::uint8_t low_fuse);

enum class ReadStatus {
  kOk,
  kNoAnswer,       // Programming Enable was not echoed: no board, no power, no clock
  kOutOfStep,      // an instruction's bytes 1 and 2 came back wrong
  kAdapterFailed,  // an adapter call failed; its error box has been shown
  kNotBoardChip,   // the signature is not the board's chip
  kLocked,         // lock mode 3: the flash cannot be read back
  kBusy,           // another command was running: nothing was done
  kStopped,        // a stop was asked for (a signal): the board was released
  kStillBusy,      // a write did not end within its bounded wait (the fast upload)
};
// One line for the failure, without a line end; empty for kOk.
std::string ReadStatusText(ReadStatus status, const ChipBytes& chip);

// In a programming session: clocks `instructions` in bursts of at most
// kMaxBurstInstructions at `rate` and puts each one's byte-4 answer in
// `answers`. `progress` (if set) gets the count done after each burst.
// Stops at the first failed adapter call or wrong echo.
ReadStatus ReadAnswers(std::span<const IspInstruction> instructions, std::uint32_t rate,
                       std::vector<std::uint8_t>* answers,
                       const std::function<void(std::size_t done)>& progress = {});

// In a programming session, at kLineBaudRate (the entry's rate, right for
// any clock the chip answered at) unless `rate` says otherwise: signature,
// fuses, lock byte, one burst.
ReadStatus ReadChipBytes(ChipBytes* chip, std::uint32_t rate = kLineBaudRate);

// The pages the upload writes for the current image: the ones that are not
// all 0xFF, from page 0 to the page that holds ImageTop.
std::vector<int> PagesToVerify();

// Where a page read back differs from the image: its first differing byte.
struct PageDifference {
  std::uint32_t address;  // byte address
  std::uint8_t expected;
  std::uint8_t read;
  bool operator==(const PageDifference&) const = default;
};

using VerifyProgress = std::function<void(int pages_done, int pages)>;

struct VerifyOutcome {
  ReadStatus status = ReadStatus::kOk;
  ChipBytes chip;
  std::uint32_t rate = 0;                   // of the flash reads
  int pages = 0;                            // pages compared
  std::vector<PageDifference> differences;  // one per differing page, in address order
  std::vector<std::uint8_t> read;           // ReadPagesInSession: the pages' bytes, in order
};

// At most this many differing pages are listed; a count follows them.
inline constexpr std::size_t kListedDifferences = 10;
inline constexpr const char* kVerifyOkText = "verify ok";
// The hex digits of an address in the report: the flash's 0x1FFFF, the
// EEPROM's 0xFFF.
inline constexpr int kFlashAddressDigits = 5;
inline constexpr int kEepromAddressDigits = 3;
// What a finished comparison of `pages` pages prints: "verify ok", or one
// line per differing page ("0x00104: expected 0x0C, read 0xFF", the address
// in `address_digits` digits), at most kListedDifferences, then "verify
// failed: N of M pages differ". Each line ends in '\n'.
std::string VerifyReport(const std::vector<PageDifference>& differences, int pages,
                         int address_digits);

// In a programming session: reads the chip's bytes, refuses another chip or
// a locked one, chooses the rate from the fuses and the measured pace and
// compares `pages` of the flash with the image, all in one adapter open.
VerifyOutcome VerifyPagesInSession(std::span<const int> pages, const VerifyProgress& progress);

// The same up to the reads, which it keeps in `read`, with no comparison.
VerifyOutcome ReadPagesInSession(std::span<const int> pages, const VerifyProgress& progress);

// Programming mode for reading: the reset pulse with the data sheet's waits,
// then Programming Enable whole in one burst
// (EnterProgrammingModeInOneBurst). False when the echo was wrong or an
// adapter call failed.
bool EnterForReading();
// Reset high (the target runs again), then the adapter back to its normal
// mode, then a held adapter closed.
void ReleaseAfterReading();

// `info`: one session that reads the chip's bytes.
ReadStatus ReadBoard(ChipBytes* chip);
// `verify`: one session that compares PagesToVerify() with the board.
VerifyOutcome VerifyBoard(const VerifyProgress& progress);
// `read`: one session that reads every page of the flash into `read`.
VerifyOutcome ReadFlashBoard(const VerifyProgress& progress);

}  // namespace pelorin::isp

#endif  // PELORIN_ISP_READBACK_H_
