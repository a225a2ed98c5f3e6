#include "isp/eeprom.h"

#include <algorithm>
#include <cstdio>

#include "isp/chip_session.h"
#include "isp/fast_upload.h"

namespace pelorin::isp {
namespace {

std::string Hex2(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

bool PageIsBlank(const image::EepromImage& image, int page) {
  const auto first = image.begin() + page * kEepromPageBytes;
  return std::all_of(first, first + kEepromPageBytes, [](std::uint8_t b) { return b == 0xFF; });
}

// Reads the bytes of `pages` at `rate` into `read` (kEepromPageBytes a page,
// in the order given).
ReadStatus ReadPages(const std::vector<int>& pages, std::uint32_t rate,
                     std::vector<std::uint8_t>* read, const EepromProgress& progress,
                     int progress_base, int progress_total) {
  std::vector<IspInstruction> reads;
  reads.reserve(pages.size() * kEepromPageBytes);
  for (int page : pages) {
    for (int i = 0; i < kEepromPageBytes; ++i) {
      reads.push_back(ReadEepromByte(static_cast<std::uint32_t>(page * kEepromPageBytes + i)));
    }
  }
  return ReadAnswers(reads, rate, read, [&](std::size_t done) {
    if (progress) {
      progress(progress_base + static_cast<int>(done / kEepromPageBytes), progress_total);
    }
  });
}

std::vector<int> AllPages() {
  std::vector<int> pages(kEepromPages);
  for (int page = 0; page < kEepromPages; ++page) pages[page] = page;
  return pages;
}

// Reads the whole EEPROM and compares it with `image` into `outcome`.
ReadStatus Compare(const image::EepromImage& image, EepromOutcome* outcome,
                   const EepromProgress& progress, int base, int total) {
  std::vector<std::uint8_t> read;
  const ReadStatus status = ReadPages(AllPages(), outcome->read_rate, &read, progress, base, total);
  if (status != ReadStatus::kOk) return status;
  outcome->verified = true;
  for (int page = 0; page < kEepromPages; ++page) {
    for (int i = 0; i < kEepromPageBytes; ++i) {
      const std::size_t address = static_cast<std::size_t>(page * kEepromPageBytes + i);
      if (image[address] != read[address]) {
        outcome->differences.push_back(
            {static_cast<std::uint32_t>(address), image[address], read[address]});
        break;
      }
    }
  }
  return ReadStatus::kOk;
}

// A session that needs the EEPROM readable (lock mode 3 forbids it) or, with
// `writing`, writable (lock modes 2 and 3 forbid it).
template <typename Steps>
EepromOutcome InEepromSession(bool writing, Steps steps) {
  EepromOutcome outcome;
  outcome.status = RunChipSession(&outcome.chip, [&](const ChipBytes& chip) {
    const int mode = LockMode(chip.lock);
    if (mode == 3 || (writing && mode != 1)) return ReadStatus::kLocked;
    outcome.read_rate = ReadRateForFuse(chip.low);
    return steps(chip, &outcome);
  });
  return outcome;
}

}  // namespace

IspInstruction ReadEepromByte(std::uint32_t address) {
  return {kReadEeprom, static_cast<std::uint8_t>((address >> 8) & 0x0F),
          static_cast<std::uint8_t>(address & 0xFF), 0x00};
}

std::vector<IspInstruction> EepromPageInstructions(const image::EepromImage& image, int page) {
  std::vector<IspInstruction> instructions;
  const auto address = static_cast<std::uint32_t>(page * kEepromPageBytes);
  for (int i = 0; i < kEepromPageBytes; ++i) {
    instructions.push_back(
        {kLoadEepromPage, 0x00, static_cast<std::uint8_t>(i), image[address + i]});
  }
  instructions.push_back({kWriteEepromPage, static_cast<std::uint8_t>((address >> 8) & 0x0F),
                          static_cast<std::uint8_t>(address & 0xF8), 0x00});
  return instructions;
}

std::vector<int> BlankEepromPages(const image::EepromImage& image) {
  std::vector<int> pages;
  for (int page = 0; page < kEepromPages; ++page) {
    if (PageIsBlank(image, page)) pages.push_back(page);
  }
  return pages;
}

std::string EepromStatusText(const EepromOutcome& outcome, bool writing) {
  if (writing && outcome.status == ReadStatus::kAdapterFailed) {
    return "the EEPROM could not be written: an adapter call failed";
  }
  if (writing && outcome.status == ReadStatus::kStopped) return "the EEPROM write was stopped";
  if (outcome.status != ReadStatus::kLocked) return ReadStatusText(outcome.status, outcome.chip);
  const int mode = LockMode(outcome.chip.lock);
  const std::string lock =
      "lock mode " + std::to_string(mode) + ", lock byte " + Hex2(outcome.chip.lock);
  return writing
             ? "the chip is locked (" + lock + "): its EEPROM cannot be written until a chip erase"
             : "the chip is locked (" + lock +
                   "): its EEPROM cannot be read back until a chip erase";
}

std::string EepromVerifyReport(const EepromOutcome& outcome) {
  if (outcome.differences.empty()) return std::string(kVerifyOkText) + "\n";
  std::string text;
  char line[64];
  for (std::size_t i = 0; i < outcome.differences.size() && i < kListedDifferences; ++i) {
    const PageDifference& d = outcome.differences[i];
    std::snprintf(line, sizeof line, "0x%03X: expected 0x%02X, read 0x%02X\n",
                  static_cast<unsigned>(d.address), d.expected, d.read);
    text += line;
  }
  std::snprintf(line, sizeof line, "verify failed: %zu of %d pages differ\n",
                outcome.differences.size(), kEepromPages);
  return text + line;
}

EepromOutcome ReadEeprom(image::EepromImage* image, const EepromProgress& progress) {
  return InEepromSession(false, [&](const ChipBytes&, EepromOutcome* outcome) {
    std::vector<std::uint8_t> read;
    const ReadStatus status =
        ReadPages(AllPages(), outcome->read_rate, &read, progress, 0, kEepromPages);
    if (status == ReadStatus::kOk) std::copy(read.begin(), read.end(), image->begin());
    return status;
  });
}

EepromOutcome VerifyEeprom(const image::EepromImage& image, const EepromProgress& progress) {
  return InEepromSession(false, [&](const ChipBytes&, EepromOutcome* outcome) {
    return Compare(image, outcome, progress, 0, kEepromPages);
  });
}

EepromOutcome WriteEeprom(const image::EepromImage& image, bool verify,
                          const EepromProgress& progress) {
  return InEepromSession(true, [&](const ChipBytes& chip, EepromOutcome* outcome) {
    // The blank pages of the image are written only where the chip's page
    // is not erased already.
    const std::vector<int> blank = BlankEepromPages(image);
    std::vector<std::uint8_t> read;
    const ReadStatus status = ReadPages(blank, outcome->read_rate, &read, {}, 0, 0);
    if (status != ReadStatus::kOk) return status;
    std::vector<bool> skip(kEepromPages, false);
    for (std::size_t p = 0; p < blank.size(); ++p) {
      const auto first = read.begin() + static_cast<std::ptrdiff_t>(p * kEepromPageBytes);
      skip[blank[p]] =
          std::all_of(first, first + kEepromPageBytes, [](std::uint8_t b) { return b == 0xFF; });
    }
    std::vector<int> pages;
    for (int page = 0; page < kEepromPages; ++page) {
      if (!skip[page]) pages.push_back(page);
    }
    outcome->pages_skipped = kEepromPages - static_cast<int>(pages.size());
    // Two phases, each counted alone: the pages written, then all pages
    // read back.
    const int total = static_cast<int>(pages.size());
    if (progress) progress(0, total);
    outcome->write_rate = FastRateForClock(SelectedCpuClockHz(chip.low));
    outcome->pages_written = WriteStreams(
        static_cast<int>(pages.size()),
        [&](int i) { return FastStream(EepromPageInstructions(image, pages[i])); },
        outcome->write_rate, FastWaitMs(kEepromWriteMs, outcome->write_rate),
        [&](int i) {
          if (progress) progress(i + 1, total);
        });
    if (outcome->pages_written != static_cast<int>(pages.size())) return ReadStatus::kOk;
    if (!verify) return ReadStatus::kOk;
    return Compare(image, outcome, progress, 0, kEepromPages);
  });
}

}  // namespace pelorin::isp
