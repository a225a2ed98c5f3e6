#include "isp/fuses.h"

#include <utility>

#include "isp/line_image.h"
#include "isp/programming_mode.h"
#include "isp/running_command.h"
#include "serial/clock.h"
#include "usb/d2xx_unit.h"

namespace pelorin::isp {

// The module's state at its start values; ResetFuses() restores them.
int FuseHigh = 0;
int FuseLow = 0;
int ProgrammingFailed = 0;
namespace {
FuseFields fields;
std::function<void()> after_writes_hook;
}  // namespace

void ResetFuses() {
  FuseHigh = 0;
  FuseLow = 0;
  ProgrammingFailed = 0;
  fields = {};
  after_writes_hook = nullptr;
}

namespace {

void SetField(const FieldSetter& field, const char* text) {
  if (field) field(text);
}

// The writes after a correct Programming Enable echo; each step only while
// the command goes on.
void WriteFuses() {
  auto going = [] { return !usb::AdapterCommandEnded(); };
  TransferIspByte(0x00);  // byte 4 of Programming Enable
  if (!going()) return;
  serial::DelayMs(kAfterEnableWaitMs);

  const auto high = static_cast<std::uint8_t>(FuseHigh);
  // Byte 3 shifts out the echo of byte 2.
  const IspInstructionReplies replies =
      TransferIspInstruction({kWriteFuse1, kWriteFuseHigh2, high, high});
  if (replies[2] != kWriteFuseHigh2) ProgrammingFailed = 1;
  if (!going()) return;
  serial::DelayMs(kAfterFuseHighWaitMs);

  const auto low = static_cast<std::uint8_t>(FuseLow);
  TransferIspInstruction({kWriteFuse1, kWriteFuseLow2, low, low});
  if (!going()) return;
  serial::DelayMs(kAfterFuseLowWaitMs);
  serial::DelayMs(kSettleWaitMs);
}

// Runs ProgramFuses for `preset`, then shows the result in `own` and blanks
// the other field, as each command does.
bool RunFuseCommand(FusePreset preset, const FieldSetter& blank_before, const FieldSetter& own,
                    const FieldSetter& blank_after) {
  RunningCommand run;
  if (!run.acquired()) return false;
  SetField(blank_before, kFieldBlank);
  FuseHigh = preset.high;
  FuseLow = preset.low;
  ProgrammingFailed = 0;
  ProgramFuses();
  SetField(own, ProgrammingFailed == 0 ? kFusesOkText : kFusesFailedText);
  SetField(blank_after, kFieldBlank);
  return true;
}

}  // namespace

void BindFuseFields(FuseFields new_fields) {
  fields = std::move(new_fields);
}

void SetAfterFuseWrites(std::function<void()> after_writes) {
  after_writes_hook = std::move(after_writes);
}

void ProgramFuses() {
  usb::AdapterCommand command;
  if (EnterProgrammingMode()) {
    WriteFuses();
    if (ProgrammingFailed == 0 && !usb::AdapterCommandEnded() && after_writes_hook) {
      after_writes_hook();
    }
  } else {
    ProgrammingFailed = 1;
  }
  if (!usb::AdapterCommandEnded()) serial::DelayMs(kBeforeReleaseWaitMs);
  ReleaseLinesHigh();
  // A failed or skipped adapter call leaves the echoes to stale captures; it
  // never counts as success, nor does a failed release.
  if (usb::AdapterCommandFailed()) ProgrammingFailed = 1;
}

bool ProgramHexClick() {
  return RunFuseCommand(kFusesBootloader16MHz, fields.Edit4, fields.Edit4, fields.Edit5);
}

bool ButtonKalClick() {
  return RunFuseCommand(kFusesIrcOsc8MHz, fields.Edit4, fields.Edit5, fields.Edit4);
}

}  // namespace pelorin::isp
