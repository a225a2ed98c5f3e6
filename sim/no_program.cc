// The virtual board without its running program, for a build without simavr
// (the Windows test adapter): FirmwareRunner::Make makes no runner and
// reports nothing, so the board has its adapter, its chip and its state
// directory, and no serial port.
#include "sim/firmware_runner.h"

namespace pelorin::sim {

std::unique_ptr<FirmwareRunner> FirmwareRunner::Make(std::string* error) {
  error->clear();
  return nullptr;
}

// Never made, so never run; linked for the board's owner of a runner.
FirmwareRunner::~FirmwareRunner() = default;
void FirmwareRunner::Start(std::vector<std::uint8_t>, std::vector<std::uint8_t>, double) {}
std::optional<std::vector<std::uint8_t>> FirmwareRunner::Hold() {
  return std::nullopt;
}
AvrCore::~AvrCore() = default;
BoardPty::~BoardPty() = default;

}  // namespace pelorin::sim
