#include "isp/chip_settings.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "isp/chip_facts.h"
#include "isp/chip_session.h"
#include "isp/fast_upload.h"
#include "isp/fuses.h"
#include "isp/upload.h"
#include "serial/clock.h"
#include "usb/d2xx_unit.h"

namespace pelorin::isp {
namespace {

constexpr std::uint8_t kCkselMask = 0x0F;

std::string Hex2(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// The shortest SCK phase of the entry and the chip's limit at `cpu_hz`, in
// microseconds.
double EntryPhaseUs() {
  return 1e6 / (kLineStatesPerBaud * kLineBaudRate);
}
double LimitUs(double cpu_hz) {
  const int clocks = cpu_hz >= kSckFastClockHz ? kSckPhaseClocksFast : kSckPhaseClocksSlow;
  return clocks * 1e6 / cpu_hz;
}

// One instruction in a synchronous burst of its own at the entry's rate,
// then confirmed by Poll RDY/BSY once `busy_ms` has passed; kOutOfStep when
// bytes 1 and 2 did not come back. `done` names the write in the outcome
// once it was confirmed or waited out (a stop); `what` names it when it
// does not end.
// The rate of the polls and of the read after the writes: the read rate for
// the clock the fuses selected at the entry (the chip latches its fuses
// then: a new low fuse takes effect after the release), halved, as these
// commands time no pace: every SCK phase stays above the limit for an
// adapter that puts out up to twice the assumed line states a baud.
std::uint32_t SettingsReadRate(const ChipBytes& chip) {
  return std::max(kLineBaudRate, ReadRateForFuse(chip.low) / 2);
}

ReadStatus WriteInstruction(const IspInstruction& instruction, double busy_ms, std::string done,
                            const char* what, SettingsOutcome* outcome) {
  std::array<std::uint8_t, 4> replies{};
  const bool complete = TransferIspInstructions({&instruction, 1}, kLineBaudRate, replies);
  // An instruction that went out whole (a stop may have come meanwhile) is
  // waited for; one that did not was not made.
  if (!complete) {
    if (usb::AdapterStopRequested()) return ReadStatus::kStopped;
    return usb::AdapterCommandEnded() ? ReadStatus::kAdapterFailed : ReadStatus::kOutOfStep;
  }
  if (replies[1] != instruction[0] || replies[2] != instruction[1]) return ReadStatus::kOutOfStep;
  const ReadStatus ready = WaitUntilReady(busy_ms, 0, SettingsReadRate(outcome->before));
  // Sent whole and its time passed: written, unless the chip still said
  // busy.
  if (ready != ReadStatus::kStillBusy) outcome->written.push_back(std::move(done));
  if (ready == ReadStatus::kStillBusy) outcome->busy = what;
  return ready;
}

// Runs `writes` in a session and reads the chip's bytes after them.
template <typename Writes>
SettingsOutcome InSettingsSession(Writes writes) {
  SettingsOutcome outcome;
  outcome.status = RunChipSession(&outcome.before, [&](const ChipBytes& chip) {
    const ReadStatus status = writes(chip, &outcome);
    if (status != ReadStatus::kOk || outcome.lock_lowered) return status;
    return ReadChipBytes(&outcome.after, SettingsReadRate(chip));
  });
  return outcome;
}

}  // namespace

std::string WrittenText(const SettingsOutcome& outcome) {
  if (outcome.written.empty()) return "; nothing was written";
  std::string text = "; written: ";
  for (std::size_t i = 0; i < outcome.written.size(); ++i) {
    text += (i > 0 ? ", " : "") + outcome.written[i];
  }
  return text;
}

bool EntryRateReaches(double cpu_hz) {
  return cpu_hz > 0 && EntryPhaseUs() > LimitUs(cpu_hz);
}

FuseCheck CheckFuseValues(const FuseValues& values) {
  FuseCheck check;
  if (values.low) {
    const std::uint8_t low = *values.low;
    const double cpu_hz = SelectedCpuClockHz(low);
    const std::string head = "low fuse " + Hex2(low) + ": ";
    if (cpu_hz <= 0) {
      check.refusals.push_back(head + "CKSEL " + BitsText(low & kCkselMask, 4) + " selects " +
                               ClockSourceName(low) +
                               ": the chip would have no clock, would not run and could not be "
                               "reached again");
    } else if (!EntryRateReaches(cpu_hz)) {
      char text[320];
      std::snprintf(text, sizeof text,
                    "a CPU clock of %s (%s) needs SCK phases longer than %.2f us, but the tool's "
                    "entry clocks phases of %.2f us (one line image at %u): the board could "
                    "never be reached again",
                    ClockText(cpu_hz).c_str(), ClockSourceName(low).c_str(), LimitUs(cpu_hz),
                    EntryPhaseUs(), static_cast<unsigned>(kLineBaudRate));
      check.refusals.push_back(head + text);
    }
  }
  if (values.extended && BodLevelReserved(*values.extended)) {
    std::string bodlevel;
    for (int i = 2; i >= 0; --i) bodlevel += ((*values.extended >> i) & 1) != 0 ? '1' : '0';
    check.refusals.push_back("extended fuse " + Hex2(*values.extended) + ": BODLEVEL " + bodlevel +
                             " selects reserved setting: what the brown-out detector would do "
                             "is undefined (111 disabled, 110 1.8 V, 101 2.7 V, 100 4.3 V)");
  }
  if (values.high && (*values.high & kSpienBit) != 0) {
    check.notes.push_back("high fuse " + Hex2(*values.high) +
                          ": SPIEN (bit 5) cannot be changed by serial programming; the chip "
                          "ignores it and keeps serial programming enabled");
  }
  return check;
}

std::optional<std::uint8_t> LockByteFor(int mode, std::uint8_t lock) {
  std::uint8_t lb = 0;
  switch (mode) {
    case 1:
      lb = 0x03;
      break;
    case 2:
      lb = 0x02;
      break;
    case 3:
      lb = 0x00;
      break;
    default:
      return std::nullopt;
  }
  // A programmed bit (0) stays programmed until a chip erase.
  if ((lb & ~lock & kLockModeBits) != 0) return std::nullopt;
  return static_cast<std::uint8_t>((lock & ~kLockModeBits) | lb);
}

std::string SettingsStatusText(const SettingsOutcome& outcome, int asked_mode) {
  const ChipBytes& chip = outcome.before;
  if (outcome.lock_lowered) {
    return "the chip is in lock mode " + std::to_string(LockMode(chip.lock)) + " (lock byte " +
           Hex2(chip.lock) + "), above lock mode " + std::to_string(asked_mode) +
           ": lock bits are only lowered by a chip erase (pelorin-cli erase)";
  }
  if (outcome.status == ReadStatus::kLocked) {
    return "the chip is locked (lock mode " + std::to_string(LockMode(chip.lock)) + ", lock byte " +
           Hex2(chip.lock) + "): its fuses cannot be changed until a chip erase";
  }
  if (outcome.status == ReadStatus::kAdapterFailed) {
    return "the chip could not be programmed: an adapter call failed";
  }
  if (outcome.status == ReadStatus::kStillBusy) {
    char text[160];
    std::snprintf(
        text, sizeof text,
        "%s write did not end within %.1f ms (Poll RDY/BSY): it may not be written",
        outcome.busy.c_str(),
        (outcome.busy == "the chip erase" ? kChipEraseMs : kFuseWriteMs) + kBusyPollLimitMs);
    return text + WrittenText(outcome);
  }
  if (outcome.status == ReadStatus::kStopped)
    return "the command was stopped" + WrittenText(outcome);
  return ReadStatusText(outcome.status, chip);
}

ChipBytes ExpectedFuses(const FuseValues& values, const ChipBytes& before) {
  ChipBytes expected = before;
  if (values.low) expected.low = *values.low;
  if (values.high) {
    expected.high =
        static_cast<std::uint8_t>((*values.high & ~kSpienBit) | (before.high & kSpienBit));
  }
  if (values.extended) {
    expected.extended = static_cast<std::uint8_t>(*values.extended | ~kExtendedUsedBits);
  }
  return expected;
}

SettingsOutcome WriteFuseValues(const FuseValues& values) {
  return InSettingsSession([&](const ChipBytes& chip, SettingsOutcome* outcome) {
    if (LockMode(chip.lock) != 1) return ReadStatus::kLocked;
    struct Write {
      const std::optional<std::uint8_t>& value;
      std::uint8_t byte2;
      const char* name;
      const char* what;
    };
    const Write writes[] = {
        {values.low, kWriteFuseLow2, "low", "the low fuse"},
        {values.high, kWriteFuseHigh2, "high", "the high fuse"},
        {values.extended, kWriteFuseExtended2, "extended", "the extended fuse"},
    };
    for (const Write& write : writes) {
      if (!write.value) continue;
      const ReadStatus status =
          WriteInstruction({kWriteFuse1, write.byte2, 0x00, *write.value}, kFuseWriteMs,
                           std::string(write.name) + " " + Hex2(*write.value), write.what, outcome);
      if (status != ReadStatus::kOk) return status;
    }
    return ReadStatus::kOk;
  });
}

SettingsOutcome EraseChip() {
  return InSettingsSession([](const ChipBytes&, SettingsOutcome* outcome) {
    return WriteInstruction(kChipErase, kChipEraseMs, "chip erase", "the chip erase", outcome);
  });
}

SettingsOutcome WriteLockMode(int mode) {
  return InSettingsSession([mode](const ChipBytes& chip, SettingsOutcome* outcome) {
    const std::optional<std::uint8_t> lock = LockByteFor(mode, chip.lock);
    if (!lock) {
      outcome->lock_lowered = true;
      return ReadStatus::kOk;
    }
    return WriteInstruction({kWriteFuse1, kWriteLockBits2, 0x00, *lock}, kFuseWriteMs,
                            "lock " + Hex2(*lock), "the lock bits", outcome);
  });
}

}  // namespace pelorin::isp
