// What the chip's signature, fuse and lock bytes mean on this board.
//
// Owns the decoding tables of the ATmega1284P's fuse and lock bits (data
// sheet 8272E: "Device Clocking Options Select", "System Clock Prescaler",
// "Boot Size Configuration", "Fuse High Byte", "Extended Fuse Byte", "BODLEVEL
// Fuse Coding", "Lock Bit Protection Modes") and the board's own clock parts:
// a 16 MHz crystal, no external clock, no 32 kHz crystal. Pure: bytes in,
// facts out, and the two printed forms of them (one fact a line, JSON).
#ifndef PELORIN_ISP_CHIP_FACTS_H_
#define PELORIN_ISP_CHIP_FACTS_H_

#include <array>
#include <cstdint>
#include <string>

namespace pelorin::isp {

// ATmega1284P.
inline constexpr std::array<std::uint8_t, 3> kBoardSignature = {0x1E, 0x97, 0x05};
inline constexpr double kBoardCrystalHz = 16e6;

// What the chip answered to the read instructions.
struct ChipBytes {
  std::array<std::uint8_t, 3> signature{};
  std::uint8_t low = 0;
  std::uint8_t high = 0;
  std::uint8_t extended = 0;
  std::uint8_t lock = 0;
  bool operator==(const ChipBytes&) const = default;
};

bool IsBoardChip(const ChipBytes& chip);

// The CPU clock the low fuse selects on this board (CKDIV8 included), or 0
// when it selects a source the board lacks (the chip then has no clock).
double SelectedCpuClockHz(std::uint8_t low_fuse);

// What CKSEL3..0 of `low_fuse` selects, as `info` names it ("external clock
// (the board has none)").
std::string ClockSourceName(std::uint8_t low_fuse);

// A clock rate as the chip's texts give it: "16 MHz", "1 MHz", "128 kHz".
std::string ClockText(double hz);
// The low `count` bits of `value`, the highest first: "1111" for CKSEL.
std::string BitsText(unsigned value, int count);

// BODLEVEL2..0 of `extended` is one of the four codes the data sheet
// reserves (011 to 000; "BODLEVEL Fuse Coding").
bool BodLevelReserved(std::uint8_t extended);

// Lock mode from LB2..LB1: 1 (11), 2 (10), 3 (00); 0 for 01, which the data
// sheet names no mode. Mode 3 disables reading the flash back.
int LockMode(std::uint8_t lock);

// The facts, one a line ("signature: ..."), each line ending in '\n'.
std::string ChipFactLines(const ChipBytes& chip);
// The same facts as one JSON object on one line, without a line end.
std::string ChipFactsJson(const ChipBytes& chip);

}  // namespace pelorin::isp

#endif  // PELORIN_ISP_CHIP_FACTS_H_
