// The session that the commands on the chip's memories and settings share
// (EEPROM, fuse values, chip erase, lock bits): programming mode entered as
// the read-back enters it, the chip's bytes read and the chip checked to be
// the board's, the command's own steps, the release.
//
// Owns nothing: it holds the running command, the adapter open for the whole
// session (usb::AdapterHeldOpen: one FT_Open per command), the minimum
// latency timer for its synchronous bursts, and turns what went wrong into
// one ReadStatus (a failed adapter call outweighs what was read, a stop
// outweighs both).
#ifndef PELORIN_ISP_CHIP_SESSION_H_
#define PELORIN_ISP_CHIP_SESSION_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "isp/chip_facts.h"
#include "isp/readback.h"

namespace pelorin::isp {

// Enters, reads the chip's bytes into `*chip`, and when they are the board's
// chip's runs `steps` with them; releases. kBusy (nothing done) when another
// command is running.
ReadStatus RunChipSession(ChipBytes* chip,
                          const std::function<ReadStatus(const ChipBytes&)>& steps);

// The line images of `instructions` as the fast upload clocks them (two a
// bit), with the stream's end.
std::vector<std::uint8_t> FastStream(const std::vector<IspInstruction>& instructions);

}  // namespace pelorin::isp

#endif  // PELORIN_ISP_CHIP_SESSION_H_
