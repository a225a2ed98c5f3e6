#include "isp/running_command.h"

#include <atomic>
#include <csignal>

namespace pelorin::isp {
namespace {

// Read by the stop signals' handler too.
std::atomic<int> running{0};  // lock-free, as the handler may run on any thread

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
