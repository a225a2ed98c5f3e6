#include "isp/chip_session.h"

#include <algorithm>

#include "isp/fast_upload.h"
#include "isp/line_image.h"
#include "isp/running_command.h"
#include "seams/events.h"
#include "serial/clock.h"
#include "usb/d2xx_unit.h"

namespace pelorin::isp {

ReadStatus RunChipSession(ChipBytes* chip,
                          const std::function<ReadStatus(const ChipBytes&)>& steps) {
  RunningCommand run;
  if (!run.acquired()) return ReadStatus::kBusy;
  usb::AdapterCommand command;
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

int WriteStreams(int count, const std::function<std::vector<std::uint8_t>(int)>& stream,
                 std::uint32_t rate, double wait_ms, const std::function<void(int)>& done) {
  auto going = [] { return !usb::AdapterCommandEnded(); };
  int written = 0;
  usb::AdapterOpen();
  usb::AdapterSetBitMode(BitBangMask, usb::BitModeAsync);
  usb::AdapterBaudRate = rate;
  usb::AdapterSetBaudRate();
  for (int i = 0; i < count && going(); ++i) {
    const std::vector<std::uint8_t> states = stream(i);
    const std::size_t n = std::min(states.size(), usb::kAdapterBufferSize);
    std::copy_n(states.begin(), n, usb::AdapterTxBuffer.begin());
    TxLength = static_cast<std::int32_t>(n);
    usb::AdapterWrite(TxLength);
    if (n > 0) LineState = states[n - 1];
    // Waited even when the command has ended (a stop), so that the release
    // never cuts the write short.
    serial::DelayMs(wait_ms);
    if (!going()) break;
    ++written;
    if (done) done(i);
    seams::ProcessPendingEvents();
  }
  usb::AdapterClose();
  return written;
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
