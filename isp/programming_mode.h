// Entering the target's serial programming mode, and the release that ends it
// with all three lines high.
//
// Owns EnableEcho. A reset pulse with the clock low, then the first three bytes
// of Programming Enable through the line image, and the test of the target's
// echo. Lets the window handle its pending events before and after. Callers:
// the fuse commands and the flash upload, which send byte 4 themselves. Once
// the running command has ended (a failed burst or a stop, usb/d2xx_unit.h)
// the entry skips its remaining steps and gives false.
#ifndef PELORIN_ISP_PROGRAMMING_MODE_H_
#define PELORIN_ISP_PROGRAMMING_MODE_H_

#include <cstdint>

namespace pelorin::isp {

// Programming Enable: 0xAC 0x53 0x00 0x00; the target echoes 0x53 in byte 3.
inline constexpr std::uint8_t kProgrammingEnable1 = 0xAC;
inline constexpr std::uint8_t kProgrammingEnable2 = 0x53;
inline constexpr std::uint8_t kProgrammingEnableEcho = 0x53;

// Each level of the reset sequence is held this long. The datasheet asks for
// at least 20 ms after reset goes low before Programming Enable.
inline constexpr double kResetStepWaitMs = 50;
// After byte 4 of Programming Enable, which the callers send.
inline constexpr double kAfterEnableWaitMs = 10;

// The target's answer during byte 3 of the last entry's Programming Enable
// (0x53 from a chip that entered), or -1 when no entry got that far. For the
// reason a program gives for a failed entry.
extern std::int32_t EnableEcho;
// Puts EnableEcho back to -1.
void ResetProgrammingMode();

// The entry of the commands beyond the window (info, verify, flash --fast):
// the waits the data sheet asks for (8272E, "Serial Programming Algorithm":
// a positive reset pulse of at least two CPU clocks, then at least 20 ms
// before Programming Enable) and none after Programming Enable.
struct EntryWaits {
  double clock_low_ms;
  double reset_low_ms;
  double pulse_ms;  // reset high
  double before_enable_ms;
  double after_enable_ms;
};
inline constexpr EntryWaits kWindowEntryWaits = {
    kResetStepWaitMs, kResetStepWaitMs, kResetStepWaitMs, kResetStepWaitMs, kAfterEnableWaitMs};
// The pulse is held 1 ms, many clocks of the slowest clock the fuses select
// (128 kHz / 8: 64 us for two); the 20 ms get 2 ms more, as the reset-low
// write can reach the pins after its call returned.
inline constexpr EntryWaits kDataSheetEntryWaits = {0, 0, 1, 22, 0};

// True when the target echoed 0x53 during byte 3 of Programming Enable and
// no burst of the entry failed. The window and the fuse and flash commands
// wait kWindowEntryWaits' steps (the after-enable wait is their callers').
bool EnterProgrammingMode(const EntryWaits& waits = kWindowEntryWaits);

// The entry of the commands beyond the window with the data sheet's waits:
// the same reset pulse, then all four bytes of Programming Enable in one
// synchronous burst (byte 4 goes out whatever the echo; without the chip's
// 0x53 it is a byte nothing takes). True on the echo; EnableEcho as above.
bool EnterProgrammingModeInOneBurst(const EntryWaits& waits);

// The release of the fuse commands: reset high (the target runs), then clock
// and data high, then the adapter's lines back to their serial function.
// Attempted once per command, and only when the command reached the adapter
// (usb::AdapterBeginRelease).
void ReleaseLinesHigh();

}  // namespace pelorin::isp

#endif  // PELORIN_ISP_PROGRAMMING_MODE_H_
