// "A command is running": the one state that keeps a second command out while
// a long one lets the window handle its pending events.
//
// The fuse and upload commands hold a RunningCommand for their whole run; a
// command that cannot take it does nothing. While it is held the adapter's
// command rule applies (usb/d2xx_unit.h): the command ends at its first
// failed burst or at a stop request, and its release is attempted once. The
// window reads
// CommandRunning() to decide what it disables; the command line runs one
// command per process and never meets a held one.
#ifndef PELORIN_ISP_RUNNING_COMMAND_H_
#define PELORIN_ISP_RUNNING_COMMAND_H_

#include "usb/d2xx_unit.h"

namespace pelorin::isp {

bool CommandRunning();

// No command running, as at start.
void ResetRunningCommand();

class RunningCommand {
 public:
  RunningCommand();
  ~RunningCommand();
  RunningCommand(const RunningCommand&) = delete;
  RunningCommand& operator=(const RunningCommand&) = delete;

  // False when another command was already running: the caller must return.
  bool acquired() const { return acquired_; }

 private:
  bool acquired_;
  usb::AdapterCommand adapter_command_;
};

}  // namespace pelorin::isp

#endif  // PELORIN_ISP_RUNNING_COMMAND_H_
