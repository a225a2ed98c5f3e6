#include "isp/running_command.h"

#include <csignal>

namespace pelorin::isp {
namespace {

// Read by the stop signals' handler too.
volatile std::sig_atomic_t running = 0;

}  // namespace

void ResetRunningCommand() {
  running = 0;
}

bool CommandRunning() {
  return running != 0;
}

RunningCommand::RunningCommand() : acquired_(running == 0) {
  running = 1;
}

RunningCommand::~RunningCommand() {
  if (acquired_) running = 0;
}

}  // namespace pelorin::isp
