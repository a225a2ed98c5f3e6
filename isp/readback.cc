#include "isp/readback.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "image/hex_loader.h"
#include "isp/adapter_pace.h"
#include "isp/programming_mode.h"
#include "isp/running_command.h"
#include "isp/upload.h"
#include "serial/clock.h"
#include "usb/d2xx_unit.h"

namespace pelorin::isp {
namespace {

constexpr int kPageBytes = 2 * kPageWords;

// The low fuse the chip's bytes first gave in the running command (the
// clock the chip runs at until the release), and that command's number.
std::uint32_t chip_read_in = 0;
std::uint8_t chip_read_low = 0;

// The rate of a read of the chip's bytes: the entry's, unless they were read
// in this command already, whose clock then allows a faster one (for seven
// instructions no pace is timed, PhaseRate).
std::uint32_t ChipBytesRate() {
  const std::uint32_t command = usb::AdapterCommandNumber();
  if (command == 0 || command != chip_read_in) return kLineBaudRate;
  return std::max(kLineBaudRate, PhaseRate(ReadRateForFuse(chip_read_low),
                                           7 * 4 * kTwoStateByteStates, kPaceCeilingStatesPerS));
}

// Counts the adapter failures from its making; failed() once one came.
class FailureWatch {
 public:
  bool failed() const { return usb::AdapterFailures != before_; }

 private:
  std::uint32_t before_ = usb::AdapterFailures;
};

IspInstruction ReadSignatureByte(std::uint8_t index) {
  return {kReadSignature, 0x00, index, 0x00};
}

IspInstruction ReadProgramByte(std::uint32_t address) {
  const std::uint32_t word = address / 2;
  return {(address & 1) != 0 ? kReadProgramHigh : kReadProgramLow,
          static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word & 0xFF), 0x00};
}

std::string Hex2(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

}  // namespace

std::uint32_t ReadRateForClock(double cpu_hz) {
  if (!(cpu_hz > 0)) return kLineBaudRate;
  const int clocks = cpu_hz >= kSckFastClockHz ? kSckPhaseClocksFast : kSckPhaseClocksSlow;
  // One line image lasts 1 / (16 x rate) s and must be at least
  // margin x clocks / cpu_hz.
  const double rate = std::floor(cpu_hz / (kLineStatesPerBaud * clocks * kSckMargin));
  return static_cast<std::uint32_t>(
      std::clamp(rate, static_cast<double>(kMinAdapterRate), static_cast<double>(kMaxAdapterRate)));
}

std::uint32_t ReadRateForFuse(std::uint8_t low_fuse) {
  return ReadRateForClock(SelectedCpuClockHz(low_fuse));
}

std::string ReadStatusText(ReadStatus status, const ChipBytes& chip) {
  switch (status) {
    case ReadStatus::kOk:
      return "";
    case ReadStatus::kNoAnswer:
      return "the board did not answer Programming Enable (no board, no power or no clock)";
    case ReadStatus::kOutOfStep:
      return "the board's answers were out of step (an instruction was not echoed)";
    case ReadStatus::kAdapterFailed:
      return "the board could not be read: an adapter call failed";
    case ReadStatus::kNotBoardChip:
      return "signature " + Hex2(chip.signature[0]) + " " + Hex2(chip.signature[1]) + " " +
             Hex2(chip.signature[2]) + " is not the board's chip (ATmega1284P: 0x1E 0x97 0x05)";
    case ReadStatus::kLocked:
      return "the chip is locked (lock mode 3, lock byte " + Hex2(chip.lock) +
             "): its flash cannot be read back until a chip erase";
    case ReadStatus::kBusy:
      return "another command is running";
    case ReadStatus::kStopped:
      return "the read was stopped";
    case ReadStatus::kStillBusy:
      return "the chip stayed busy after a write (Poll RDY/BSY)";
  }
  return "";
}

ReadStatus ReadAnswers(std::span<const IspInstruction> instructions, std::uint32_t rate,
                       std::vector<std::uint8_t>* answers,
                       const std::function<void(std::size_t done)>& progress) {
  const FailureWatch watch;
  answers->clear();
  answers->reserve(instructions.size());
  std::vector<std::uint8_t> replies(4 * kMaxBurstInstructions);
  for (std::size_t done = 0; done < instructions.size();) {
    const std::size_t count = std::min(kMaxBurstInstructions, instructions.size() - done);
    const auto burst = instructions.subspan(done, count);
    const bool complete = TransferTwoStateInstructions(burst, rate, replies);
    if (usb::AdapterStopRequested()) return ReadStatus::kStopped;
    if (watch.failed() || usb::AdapterCommandEnded()) return ReadStatus::kAdapterFailed;
    if (!complete) return ReadStatus::kOutOfStep;
    for (std::size_t i = 0; i < count; ++i) {
      // Byte 2 shifts out the echo of byte 1, byte 3 that of byte 2.
      if (replies[4 * i + 1] != burst[i][0] || replies[4 * i + 2] != burst[i][1]) {
        return ReadStatus::kOutOfStep;
      }
      answers->push_back(replies[4 * i + 3]);
    }
    done += count;
    if (progress) progress(done);
  }
  return ReadStatus::kOk;
}

ReadStatus ReadChipBytes(ChipBytes* chip, std::uint32_t rate) {
  const IspInstruction reads[] = {
      ReadSignatureByte(0),
      ReadSignatureByte(1),
      ReadSignatureByte(2),
      kReadFuseLow,
      kReadFuseHigh,
      kReadFuseExtended,
      kReadLock,
  };
  std::vector<std::uint8_t> answers;
  const ReadStatus status = ReadAnswers(reads, rate, &answers);
  if (status != ReadStatus::kOk) return status;
  *chip = {.signature = {answers[0], answers[1], answers[2]},
           .low = answers[3],
           .high = answers[4],
           .extended = answers[5],
           .lock = answers[6]};
  const std::uint32_t command = usb::AdapterCommandNumber();
  if (command != chip_read_in) {
    chip_read_in = command;
    chip_read_low = chip->low;
  }
  return ReadStatus::kOk;
}

std::vector<int> PagesToVerify() {
  const int image_pages = static_cast<int>(image::FlashImage.size()) / kPageBytes;
  const int pages = std::min<int>(static_cast<int>(image::ImageTop / kPageBytes) + 1, image_pages);
  std::vector<int> result;
  for (int page = 0; page < pages; ++page) {
    const auto first = image::FlashImage.begin() + page * kPageBytes;
    if (!std::all_of(first, first + kPageBytes, [](std::uint8_t b) { return b == 0xFF; })) {
      result.push_back(page);
    }
  }
  return result;
}

VerifyOutcome ReadPagesInSession(std::span<const int> pages, const VerifyProgress& progress) {
  const MinimumSyncLatency latency;  // also when it follows an upload's pages
  const usb::AdapterHeldOpen held;   // the plain upload's pages close theirs
  VerifyOutcome outcome;
  // After an upload's pages, at a rate for the clock its entry read.
  outcome.status = ReadChipBytes(&outcome.chip, ChipBytesRate());
  if (outcome.status != ReadStatus::kOk) return outcome;
  if (!IsBoardChip(outcome.chip)) {
    outcome.status = ReadStatus::kNotBoardChip;
    return outcome;
  }
  if (LockMode(outcome.chip.lock) == 3) {
    outcome.status = ReadStatus::kLocked;
    return outcome;
  }
  outcome.rate = PhaseRate(ReadRateForFuse(outcome.chip.low),
                           static_cast<double>(pages.size()) * kPageBytes * 4 * kTwoStateByteStates,
                           kPaceCeilingStatesPerS);
  if (usb::AdapterCommandEnded()) {
    outcome.status =
        usb::AdapterStopRequested() ? ReadStatus::kStopped : ReadStatus::kAdapterFailed;
    return outcome;
  }

  std::vector<IspInstruction> reads;
  reads.reserve(pages.size() * kPageBytes);
  for (int page : pages) {
    for (int i = 0; i < kPageBytes; ++i) {
      reads.push_back(ReadProgramByte(static_cast<std::uint32_t>(page * kPageBytes + i)));
    }
  }
  const int total = static_cast<int>(pages.size());
  if (progress) progress(0, total);
  std::vector<std::uint8_t> answers;
  outcome.status = ReadAnswers(reads, outcome.rate, &answers, [&](std::size_t done) {
    if (progress) progress(static_cast<int>(done / kPageBytes), total);
  });
  if (outcome.status != ReadStatus::kOk) return outcome;
  outcome.pages = total;
  outcome.read = std::move(answers);
  return outcome;
}

VerifyOutcome VerifyPagesInSession(std::span<const int> pages, const VerifyProgress& progress) {
  VerifyOutcome outcome = ReadPagesInSession(pages, progress);
  if (outcome.status != ReadStatus::kOk) return outcome;
  const std::vector<std::uint8_t> answers = std::move(outcome.read);
  outcome.read.clear();
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const std::size_t base = static_cast<std::size_t>(pages[p]) * kPageBytes;
    for (int i = 0; i < kPageBytes; ++i) {
      const std::uint8_t expected = image::FlashImage[base + i];
      const std::uint8_t read = answers[p * kPageBytes + i];
      if (expected != read) {
        outcome.differences.push_back({static_cast<std::uint32_t>(base + i), expected, read});
        break;
      }
    }
  }
  return outcome;
}

std::string VerifyReport(const std::vector<PageDifference>& differences, int pages,
                         int address_digits) {
  if (differences.empty()) return std::string(kVerifyOkText) + "\n";
  std::string text;
  char line[64];
  for (std::size_t i = 0; i < differences.size() && i < kListedDifferences; ++i) {
    const PageDifference& d = differences[i];
    std::snprintf(line, sizeof line, "0x%0*X: expected 0x%02X, read 0x%02X\n", address_digits,
                  static_cast<unsigned>(d.address), d.expected, d.read);
    text += line;
  }
  std::snprintf(line, sizeof line, "verify failed: %zu of %d pages differ\n", differences.size(),
                pages);
  return text + line;
}

bool EnterForReading() {
  const FailureWatch watch;
  if (!EnterProgrammingModeInOneBurst(kDataSheetEntryWaits) || watch.failed()) return false;
  if (kDataSheetEntryWaits.after_enable_ms > 0)
    serial::DelayMs(kDataSheetEntryWaits.after_enable_ms);
  return true;
}

void ReleaseAfterReading() {
  if (usb::AdapterBeginRelease()) {
    DriveResetLine(1);
    ResetAdapterMode();
  }
  usb::AdapterCloseHeld();
}

namespace {

// Enters, runs `read` when the entry worked, releases; the entry's failure
// otherwise.
template <typename Read>
ReadStatus InReadSession(Read read) {
  usb::AdapterCommand command;
  const usb::AdapterHeldOpen held;  // one open for the whole session
  const MinimumSyncLatency latency;
  const FailureWatch watch;
  ReadStatus status = ReadStatus::kNoAnswer;
  if (EnterForReading()) status = read();
  ReleaseAfterReading();
  if (usb::AdapterStopRequested()) return ReadStatus::kStopped;
  // A failed adapter call on the way (the release's included) outweighs
  // what was read.
  if (watch.failed() && status != ReadStatus::kOutOfStep) status = ReadStatus::kAdapterFailed;
  return status;
}

}  // namespace

ReadStatus ReadBoard(ChipBytes* chip) {
  RunningCommand run;
  if (!run.acquired()) return ReadStatus::kBusy;
  return InReadSession([&] {
    const ReadStatus status = ReadChipBytes(chip);
    if (status == ReadStatus::kOk && !IsBoardChip(*chip)) return ReadStatus::kNotBoardChip;
    return status;
  });
}

VerifyOutcome VerifyBoard(const VerifyProgress& progress) {
  VerifyOutcome outcome;
  RunningCommand run;
  if (!run.acquired()) {
    outcome.status = ReadStatus::kBusy;
    return outcome;
  }
  const std::vector<int> pages = PagesToVerify();
  outcome.status = InReadSession([&] {
    outcome = VerifyPagesInSession(pages, progress);
    return outcome.status;
  });
  return outcome;
}

VerifyOutcome ReadFlashBoard(const VerifyProgress& progress) {
  VerifyOutcome outcome;
  RunningCommand run;
  if (!run.acquired()) {
    outcome.status = ReadStatus::kBusy;
    return outcome;
  }
  std::vector<int> pages(image::kFlashImageSize / kPageBytes);
  for (std::size_t page = 0; page < pages.size(); ++page) pages[page] = static_cast<int>(page);
  outcome.status = InReadSession([&] {
    outcome = ReadPagesInSession(pages, progress);
    return outcome.status;
  });
  return outcome;
}

}  // namespace pelorin::isp
