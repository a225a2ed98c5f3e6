// Any fuse values, chip erase on its own and the lock bits: the chip's
// settings beyond the two presets.
//
// Owns the board-safety check of new fuse values (decoded as chip_facts.h
// decodes them for `info`), the write instructions in the data sheet's form
// (8272E, "Serial Programming Instruction Set": the value in byte 4), their
// waits (tWD_FUSE, tWD_ERASE) and the rule that lock bits only go up. Each
// command is one session (chip_session.h): the chip's bytes are read first
// (a locked chip's fuses are not written, a lock is never lowered), the
// instructions go out one synchronous burst each with their echoes checked,
// and the chip's bytes are read again after them, so the caller can show
// what the chip now holds. Each write is confirmed by Poll RDY/BSY once its
// time has passed (isp/fast_upload.h, WaitUntilReady); one that does not end
// within the bound fails the command, named. The whole command is one
// adapter open and measures no pace: every burst goes at the entry's rate.
#ifndef PELORIN_ISP_CHIP_SETTINGS_H_
#define PELORIN_ISP_CHIP_SETTINGS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "isp/chip_facts.h"
#include "isp/line_image.h"
#include "isp/readback.h"

namespace pelorin::isp {

inline constexpr std::uint8_t kWriteLockBits2 = 0xE0;
inline constexpr std::uint8_t kWriteFuseExtended2 = 0xA4;
// Data sheet 8272E, Table 27-16 names no fuse write time; the family's other
// parts give tWD_FUSE 4.5 ms, as the board's model does.
inline constexpr double kFuseWriteMs = 4.5;
// High fuse: SPIEN (bit 5), which serial programming cannot change; extended
// fuse: only BODLEVEL2..0 exist, the other bits read back as 1.
inline constexpr std::uint8_t kSpienBit = 0x20;
inline constexpr std::uint8_t kExtendedUsedBits = 0x07;
inline constexpr std::uint8_t kLockModeBits = 0x03;  // LB2..LB1

// The fuse bytes a `fuses set` writes; the others are left as they are.
struct FuseValues {
  std::optional<std::uint8_t> low{};
  std::optional<std::uint8_t> high{};
  std::optional<std::uint8_t> extended{};
};

// What the new values would do to the board, one line each, without a line
// end: `refusals` would leave it unreachable by this tool or unable to run
// (a clock source the board lacks, a CPU clock below what the entry rate's
// SCK allows) or select what the data sheet reserves (CKSEL 0001, BODLEVEL
// 011 to 000); `notes` name bits the chip ignores (SPIEN).
struct FuseCheck {
  std::vector<std::string> refusals;
  std::vector<std::string> notes;
};
FuseCheck CheckFuseValues(const FuseValues& values);

// The lowest CPU clock the entry's SCK can reach: its shortest phase, one
// line image at kLineBaudRate, must be longer than the chip's limit.
bool EntryRateReaches(double cpu_hz);

// The lock byte for lock `mode` (1..3) from the chip's `lock` (the boot
// lock bits kept); nothing when the chip's LB bits would have to go from
// programmed back to unprogrammed, which only a chip erase does.
std::optional<std::uint8_t> LockByteFor(int mode, std::uint8_t lock);

struct SettingsOutcome {
  ReadStatus status = ReadStatus::kOk;
  ChipBytes before;           // as read at the start
  ChipBytes after;            // as read after the writes
  bool lock_lowered = false;  // the lock asked for is below the chip's: nothing written
  // The writes made and confirmed (or waited out, at a stop), in order:
  // "low 0xEF", "high 0xD9", "extended 0xFD", "lock 0xFC", "chip erase".
  std::vector<std::string> written;
  // kStillBusy: the write that did not end ("the low fuse", "the lock bits",
  // "the chip erase").
  std::string busy;
};
// "; written: low 0xEF, high 0xD9" (or "; nothing was written"): what a
// command that ended early had written, for its reason line.
std::string WrittenText(const SettingsOutcome& outcome);
// One line for a failure (kLocked and a lowered lock with the reason; a stop
// and a write that did not end with what was written).
std::string SettingsStatusText(const SettingsOutcome& outcome, int asked_mode = 0);

// `fuses set`: writes the given bytes (nothing else), then reads the chip's
// bytes back. The chip must not be locked (modes 2 and 3 lock the fuses).
SettingsOutcome WriteFuseValues(const FuseValues& values);
// `erase`: Chip Erase and its wait.
SettingsOutcome EraseChip();
// `lock`: the lock bits for `mode` (1..3), never lower than the chip's.
SettingsOutcome WriteLockMode(int mode);

// What `fuses set --verify` expects to read back for `values` on a chip that
// held `before`: SPIEN as it was, the extended fuse's unused bits set.
ChipBytes ExpectedFuses(const FuseValues& values, const ChipBytes& before);

}  // namespace pelorin::isp

#endif  // PELORIN_ISP_CHIP_SETTINGS_H_
