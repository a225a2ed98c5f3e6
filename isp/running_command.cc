#include "isp/running_command.h"

namespace pelorin::isp {
namespace {

bool running = false;

}  // namespace

bool CommandRunning() {
  return running;
}

RunningCommand::RunningCommand() : acquired_(!running) {
  running = true;
}

RunningCommand::~RunningCommand() {
  if (acquired_) running = false;
}

}  // namespace pelorin::isp
