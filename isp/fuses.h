// Writing one of the two fuse presets.
//
// Owns FuseHigh, FuseLow and ProgrammingFailed, and the two result fields of
// the fuse commands (Edit4 beside "Fuses: Bootloader  16 MHz", Edit5 beside
// "Fuses: IRC Osc 8 MHz"), which the window or the command line binds as
// plain callbacks. Every instruction byte goes through the line image; waits
// are busy-waits. The extended fuse is never written: the presets set the
// high and low fuses only.
#ifndef PELORIN_ISP_FUSES_H_
#define PELORIN_ISP_FUSES_H_

#include <cstdint>
#include <functional>
#include <string>

namespace pelorin::isp {

extern int FuseHigh;
extern int FuseLow;
extern int ProgrammingFailed;  // 1 after a wrong echo, a failed burst or a stop

// Puts FuseHigh, FuseLow and ProgrammingFailed back to 0; unbinds the fields
// and the after-writes hook.
void ResetFuses();

struct FusePreset {
  int high;
  int low;
};
inline constexpr FusePreset kFusesBootloader16MHz = {0xDC, 0xFF};
inline constexpr FusePreset kFusesIrcOsc8MHz = {0xDD, 0xE2};

inline constexpr const char* kFusesOkText = " ok ";
inline constexpr const char* kFusesFailedText = "Fehler";
inline constexpr const char* kFieldBlank = " ";

// Write Fuse High bits: 0xAC 0xA8 high high, echoing 0xA8 in byte 3.
// Write Fuse bits: 0xAC 0xA0 low low.
inline constexpr std::uint8_t kWriteFuse1 = 0xAC;
inline constexpr std::uint8_t kWriteFuseHigh2 = 0xA8;
inline constexpr std::uint8_t kWriteFuseLow2 = 0xA0;

// Waits of the fuse sequence (the datasheet's fuse write time is 4.5 ms).
inline constexpr double kAfterFuseHighWaitMs = 30;
inline constexpr double kAfterFuseLowWaitMs = 10;
inline constexpr double kSettleWaitMs = 10;
inline constexpr double kBeforeReleaseWaitMs = 50;

using FieldSetter = std::function<void(const std::string& text)>;
struct FuseFields {
  FieldSetter Edit4;  // beside ProgramHex, "Fuses: Bootloader  16 MHz"
  FieldSetter Edit5;  // beside ButtonKal, "Fuses: IRC Osc 8 MHz"
};
void BindFuseFields(FuseFields fields);

// Runs after the fuse writes and their waits, before the release, in the
// same programming session, when every echo was right: `fuses --verify`
// reads the fuses back there. Empty: nothing.
void SetAfterFuseWrites(std::function<void()> after_writes);

// Enters programming mode, writes FuseHigh and FuseLow, releases the target
// (all three lines high) and returns the adapter to its normal mode. Ends at
// its first failed burst or at a stop request, and releases the target if it
// reached the adapter (usb/d2xx_unit.h).
void ProgramFuses();

// The two fuse commands. False when another command was running: nothing
// was done.
bool ProgramHexClick();
bool ButtonKalClick();

}  // namespace pelorin::isp

#endif  // PELORIN_ISP_FUSES_H_
