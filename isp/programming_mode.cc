#include "isp/programming_mode.h"

#include <array>

#include "isp/line_image.h"
#include "seams/events.h"
#include "serial/clock.h"
#include "usb/d2xx_unit.h"

namespace pelorin::isp {

// The module's state at its start value; ResetProgrammingMode() restores it.
std::int32_t EnableEcho = -1;

void ResetProgrammingMode() {
  EnableEcho = -1;
}
namespace {

// One step of the entry and its wait; false once the command has ended.
bool Step(void (*drive)(std::int32_t), std::int32_t level, double wait_ms) {
  drive(level);
  if (usb::AdapterCommandEnded()) return false;
  if (wait_ms > 0) serial::DelayMs(wait_ms);
  return true;
}

}  // namespace

bool EnterProgrammingMode(const EntryWaits& waits) {
  seams::ProcessPendingEvents();
  EnableEcho = -1;
  // A positive reset pulse while the clock is low.
  const bool reset =
      Step(DriveClockLine, 0, waits.clock_low_ms) && Step(DriveResetLine, 0, waits.reset_low_ms) &&
      Step(DriveResetLine, 1, waits.pulse_ms) && Step(DriveResetLine, 0, waits.before_enable_ms);
  if (reset) {
    for (std::uint8_t value : {kProgrammingEnable1, kProgrammingEnable2, std::uint8_t{0x00}}) {
      TransferIspByte(value);
      if (usb::AdapterCommandEnded()) break;
    }
    if (!usb::AdapterCommandEnded()) EnableEcho = IspReply;
  }
  seams::ProcessPendingEvents();
  return !usb::AdapterCommandEnded() && IspReply == kProgrammingEnableEcho;
}

bool EnterProgrammingModeInOneBurst(const EntryWaits& waits) {
  seams::ProcessPendingEvents();
  EnableEcho = -1;
  const bool reset =
      Step(DriveClockLine, 0, waits.clock_low_ms) && Step(DriveResetLine, 0, waits.reset_low_ms) &&
      Step(DriveResetLine, 1, waits.pulse_ms) && Step(DriveResetLine, 0, waits.before_enable_ms);
  bool complete = false;
  std::array<std::uint8_t, 4> replies{};
  if (reset) {
    const IspInstruction enable = {kProgrammingEnable1, kProgrammingEnable2, 0x00, 0x00};
    complete = TransferIspInstructions({&enable, 1}, kLineBaudRate, replies);
    // The echo comes back while byte 3 is clocked in.
    if (!usb::AdapterCommandEnded() && complete) EnableEcho = replies[2];
  }
  seams::ProcessPendingEvents();
  return !usb::AdapterCommandEnded() && complete && replies[2] == kProgrammingEnableEcho;
}

void ReleaseLinesHigh() {
  if (!usb::AdapterBeginRelease()) return;
  DriveResetLine(1);
  DriveClockLine(1);
  DriveDataLine(1);
  ResetAdapterMode();
}

}  // namespace pelorin::isp
