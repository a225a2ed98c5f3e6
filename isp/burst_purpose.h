// What a burst of line states is for, in words, from the states alone: the
// instruction bytes they clock out (the data line at each rising edge of the
// serial clock), named as the upload, the fuse commands and the read-back
// send them. For showing the steps as they run (pelorin-cli -v); pure text.
#ifndef PELORIN_ISP_BURST_PURPOSE_H_
#define PELORIN_ISP_BURST_PURPOSE_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pelorin::isp {

// The bytes that `states` clock out, most significant bit first; a partial
// byte at the end is left out.
std::vector<std::uint8_t> ClockedBytes(std::span<const std::uint8_t> states);

// "Chip Erase", "page 0x1FF00", "read flash 0x00000-0x01FFF", "byte 0xAC of
// an instruction", "lines: reset 1, clock 0, data 1", "adapter to its serial
// mode" (`mode` 0, no states), ...
std::string BurstPurpose(std::span<const std::uint8_t> states, std::uint8_t mode);

}  // namespace pelorin::isp

#endif  // PELORIN_ISP_BURST_PURPOSE_H_
