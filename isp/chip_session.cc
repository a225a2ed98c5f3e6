#include "isp/chip_session.h"

#include <algorithm>

#include "isp/fast_upload.h"
#include "isp/line_image.h"
#include "isp/running_command.h"
#include "usb/d2xx_unit.h"

namespace pelorin::isp {

ReadStatus RunChipSession(ChipBytes* chip,
                          const std::function<ReadStatus(const ChipBytes&)>& steps) {
  RunningCommand run;
  if (!run.acquired()) return ReadStatus::kBusy;
  usb::AdapterCommand command;
  const usb::AdapterHeldOpen held;  // one open for the whole session
  const MinimumSyncLatency latency;
  const std::uint32_t failures = usb::AdapterFailures;
  ReadStatus status = ReadStatus::kNoAnswer;
  if (EnterForReading()) {
    status = ReadChipBytes(chip);
    if (status == ReadStatus::kOk && !IsBoardChip(*chip)) status = ReadStatus::kNotBoardChip;
    if (status == ReadStatus::kOk) status = steps(*chip);
  }
  ReleaseAfterReading();
  if (usb::AdapterStopRequested()) return ReadStatus::kStopped;
  // A failed adapter call on the way (the release's included) outweighs
  // what was read.
  if (usb::AdapterFailures != failures && status != ReadStatus::kOutOfStep) {
    status = ReadStatus::kAdapterFailed;
  }
  return status;
}

std::vector<std::uint8_t> FastStream(const std::vector<IspInstruction>& instructions) {
  std::vector<std::uint8_t> states;
  states.reserve(instructions.size() * 4 * kFastByteStates + kStreamEndStates);
  for (const IspInstruction& instruction : instructions)
    AppendFastInstruction(instruction, &states);
  EndFastStream(&states);
  return states;
}

}  // namespace pelorin::isp
