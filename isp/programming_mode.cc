#include "isp/programming_mode.h"

#include "isp/line_image.h"
#include "seams/events.h"
#include "serial/clock.h"

namespace pelorin::isp {

bool EnterProgrammingMode() {
  seams::ProcessPendingEvents();
  DriveClockLine(0);
  serial::DelayMs(kResetStepWaitMs);
  // A positive reset pulse while the clock is low.
  DriveResetLine(0);
  serial::DelayMs(kResetStepWaitMs);
  DriveResetLine(1);
  serial::DelayMs(kResetStepWaitMs);
  DriveResetLine(0);
  serial::DelayMs(kResetStepWaitMs);
  TransferIspByte(kProgrammingEnable1);
  TransferIspByte(kProgrammingEnable2);
  TransferIspByte(0x00);
  seams::ProcessPendingEvents();
  return IspReply == kProgrammingEnableEcho;
}

}  // namespace pelorin::isp
