#include "isp/burst_purpose.h"

#include <cstdio>

#include "isp/fuses.h"
#include "isp/line_image.h"
#include "isp/programming_mode.h"
#include "isp/readback.h"
#include "isp/upload.h"

namespace pelorin::isp {
namespace {

std::string Hex(const char* format, unsigned value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The byte address of a program-memory instruction's word address.
unsigned WordAddress(const std::uint8_t* instruction) {
  return (static_cast<unsigned>(instruction[1]) << 8 | instruction[2]) * 2;
}

// One instruction (or the first of a run of the same kind) in words.
std::string InstructionName(const std::uint8_t* instruction) {
  const std::uint8_t first = instruction[0];
  const std::uint8_t second = instruction[1];
  if (first == kProgrammingEnable1 && second == kProgrammingEnable2) return "Programming Enable";
  if (first == kChipErase1 && second == kChipErase2) return "Chip Erase";
  if (first == kWriteFuse1 && second == kWriteFuseHigh2) return "Write Fuse High bits";
  if (first == kWriteFuse1 && second == kWriteFuseLow2) return "Write Fuse bits";
  if (first == kReadSignature) return "read signature";
  if (first == kReadFuseLow[0] || first == kReadFuseHigh[0]) return "read fuses and lock";
  return Hex("instruction 0x%02X", first);
}

}  // namespace

std::vector<std::uint8_t> ClockedBytes(std::span<const std::uint8_t> states) {
  std::vector<std::uint8_t> bytes;
  int bits = 0;
  unsigned value = 0;
  bool clock = false;
  for (std::uint8_t state : states) {
    const bool high = (state & BitSck) != 0;
    if (high && !clock) {
      value = value << 1 | ((state & BitMosi) != 0 ? 1 : 0);
      if (++bits == 8) {
        bytes.push_back(static_cast<std::uint8_t>(value));
        bits = 0;
        value = 0;
      }
    }
    clock = high;
  }
  return bytes;
}

std::string BurstPurpose(std::span<const std::uint8_t> states, std::uint8_t mode) {
  if (states.empty()) return mode == 0 ? "adapter to its serial mode" : "no states";
  const std::vector<std::uint8_t> bytes = ClockedBytes(states);
  if (bytes.empty() && states.size() > 1) return "line states without a clock edge (timing)";
  if (bytes.empty()) {
    const std::uint8_t last = states.back();
    return std::string("lines: reset ") + ((last & BitReset) != 0 ? "1" : "0") + ", clock " +
           ((last & BitSck) != 0 ? "1" : "0") + ", data " + ((last & BitMosi) != 0 ? "1" : "0");
  }
  if (bytes.size() < 4) return Hex("byte 0x%02X of an instruction", bytes[0]);
  const std::size_t count = bytes.size() / 4;
  const std::uint8_t* first = bytes.data();
  const std::uint8_t* last = bytes.data() + 4 * (count - 1);
  if (first[0] == kLoadPageLow && last[0] == kWritePage) {
    return Hex("page 0x%05X", WordAddress(last));
  }
  if (first[0] == kReadProgramLow || first[0] == kReadProgramHigh) {
    return Hex("read flash 0x%05X", WordAddress(first)) +
           Hex("-0x%05X", WordAddress(last) + (last[0] == kReadProgramHigh ? 1 : 0));
  }
  std::string text = InstructionName(first);
  if (count > 1) text += " and " + std::to_string(count - 1) + " more instructions";
  return text;
}

}  // namespace pelorin::isp
