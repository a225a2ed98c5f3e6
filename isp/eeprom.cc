#include "isp/eeprom.h"

#include <algorithm>
#include <cstdio>

#include "isp/adapter_pace.h"
#include "isp/chip_session.h"
#include "isp/fast_upload.h"
#include "seams/events.h"
#include "usb/d2xx_unit.h"

namespace pelorin::isp {
namespace {

std::string Hex2(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

std::size_t At(int page, int i) {
  return static_cast<std::size_t>(page * kEepromPageBytes + i);
}

bool PageHeld(const image::EepromHeld& held, int page) {
  for (int i = 0; i < kEepromPageBytes; ++i) {
    if (held[At(page, i)]) return true;
  }
  return false;
}

// The held bytes of `page` are all 0xFF in `bytes` (an image, or what was
// read, indexed from `first` on).
bool HeldBlank(const image::EepromHeld& held, int page, const std::uint8_t* bytes) {
  for (int i = 0; i < kEepromPageBytes; ++i) {
    if (held[At(page, i)] && bytes[i] != 0xFF) return false;
  }
  return true;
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
      reads.push_back(ReadEepromByte(static_cast<std::uint32_t>(At(page, i))));
    }
  }
  return ReadAnswers(reads, rate, read, [&](std::size_t done) {
    if (progress) {
      progress(progress_base + static_cast<int>(done / kEepromPageBytes), progress_total);
    }
  });
}

// The pages `held` touches.
std::vector<int> HeldPages(const image::EepromHeld& held) {
  std::vector<int> pages;
  for (int page = 0; page < kEepromPages; ++page) {
    if (PageHeld(held, page)) pages.push_back(page);
  }
  return pages;
}

// Reads `pages` and compares their held bytes with `image` into `outcome`.
ReadStatus Compare(const image::EepromImage& image, const image::EepromHeld& held,
                   const std::vector<int>& pages, EepromOutcome* outcome,
                   const EepromProgress& progress, int base, int total) {
  std::vector<std::uint8_t> read;
  const ReadStatus status = ReadPages(pages, outcome->read_rate, &read, progress, base, total);
  if (status != ReadStatus::kOk) return status;
  outcome->verified = true;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    for (int i = 0; i < kEepromPageBytes; ++i) {
      const std::size_t address = At(pages[p], i);
      const std::uint8_t got = read[p * kEepromPageBytes + static_cast<std::size_t>(i)];
      if (held[address] && image[address] != got) {
        outcome->differences.push_back({static_cast<std::uint32_t>(address), image[address], got});
        break;
      }
    }
  }
  return ReadStatus::kOk;
}

// The line images of `instructions` clocked two a bit.
double TwoStateStates(std::size_t instructions) {
  return static_cast<double>(instructions) * 4 * kTwoStateByteStates;
}

// A session that needs the EEPROM readable (lock mode 3 forbids it) or, with
// `write_pages` above 0, writable (lock modes 2 and 3 forbid it); the rates
// follow the low fuse and the adapter's pace, timed only where the phases
// (`read_instructions` synchronous, `write_pages` page streams) gain more
// than the timing costs (PhaseRate).
template <typename Steps>
EepromOutcome InEepromSession(std::size_t read_instructions, std::size_t write_pages, Steps steps) {
  EepromOutcome outcome;
  const bool writing = write_pages > 0;
  outcome.status = RunChipSession(&outcome.chip, [&](const ChipBytes& chip) {
    const int mode = LockMode(chip.lock);
    if (mode == 3 || (writing && mode != 1)) return ReadStatus::kLocked;
    if (writing) {
      const double page_states = TwoStateStates(kEepromPageBytes + 1) + kStreamEndStates;
      outcome.write_rate =
          PhaseRate(FastRateForClock(SelectedCpuClockHz(chip.low)),
                    static_cast<double>(write_pages) * page_states, kAsyncCeilingStatesPerS);
    }
    outcome.read_rate = PhaseRate(ReadRateForFuse(chip.low), TwoStateStates(read_instructions),
                                  kPaceCeilingStatesPerS);
    // The pages at the reads' rate (longer SCK phases) where even an adapter
    // of the fewest line states a baud puts them out at the ceiling there:
    // then a page and its polls need no change of rate.
    if (writing && kFewestStatesPerBaud * outcome.read_rate >= kAsyncCeilingStatesPerS) {
      outcome.write_rate = outcome.read_rate;
    }
    if (usb::AdapterCommandEnded()) {
      return usb::AdapterStopRequested() ? ReadStatus::kStopped : ReadStatus::kAdapterFailed;
    }
    return steps(chip, &outcome);
  });
  return outcome;
}

}  // namespace

IspInstruction ReadEepromByte(std::uint32_t address) {
  return {kReadEeprom, static_cast<std::uint8_t>((address >> 8) & 0x0F),
          static_cast<std::uint8_t>(address & 0xFF), 0x00};
}

image::EepromHeld AllEepromBytes() {
  image::EepromHeld held;
  held.fill(true);
  return held;
}

std::vector<IspInstruction> EepromPageInstructions(const image::EepromImage& image,
                                                   const image::EepromHeld& held, int page) {
  std::vector<IspInstruction> instructions;
  const auto address = static_cast<std::uint32_t>(page * kEepromPageBytes);
  for (int i = 0; i < kEepromPageBytes; ++i) {
    if (!held[address + i]) continue;
    instructions.push_back(
        {kLoadEepromPage, 0x00, static_cast<std::uint8_t>(i), image[address + i]});
  }
  instructions.push_back({kWriteEepromPage, static_cast<std::uint8_t>((address >> 8) & 0x0F),
                          static_cast<std::uint8_t>(address & 0xF8), 0x00});
  return instructions;
}

std::string EepromStatusText(const EepromOutcome& outcome, bool writing) {
  if (writing && outcome.status == ReadStatus::kStillBusy) {
    const auto first = static_cast<unsigned>(outcome.busy_page * kEepromPageBytes);
    char text[200];
    std::snprintf(text, sizeof text,
                  "EEPROM page 0x%03X (bytes 0x%03X-0x%03X) did not end its write within %.1f ms "
                  "(Poll RDY/BSY): it may not be written; %d of %d pages written",
                  first, first, first + kEepromPageBytes - 1, kEepromWriteMs + kBusyPollLimitMs,
                  outcome.pages_written, outcome.pages_to_write);
    return text;
  }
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

EepromOutcome ReadEeprom(image::EepromImage* image, const EepromProgress& progress) {
  return InEepromSession(image::kEepromImageSize, 0, [&](const ChipBytes&, EepromOutcome* outcome) {
    std::vector<std::uint8_t> read;
    const ReadStatus status = ReadPages(HeldPages(AllEepromBytes()), outcome->read_rate, &read,
                                        progress, 0, kEepromPages);
    if (status == ReadStatus::kOk) std::copy(read.begin(), read.end(), image->begin());
    return status;
  });
}

EepromOutcome VerifyEeprom(const image::EepromImage& image, const image::EepromHeld& held,
                           const EepromProgress& progress) {
  const std::vector<int> pages = HeldPages(held);
  return InEepromSession(
      pages.size() * kEepromPageBytes, 0, [&](const ChipBytes&, EepromOutcome* outcome) {
        return Compare(image, held, pages, outcome, progress, 0, static_cast<int>(pages.size()));
      });
}

EepromOutcome WriteEeprom(const image::EepromImage& image, const image::EepromHeld& held,
                          bool verify, const EepromProgress& progress) {
  const std::vector<int> held_pages = HeldPages(held);
  // At most: the blank pages read first, each page's polls (two
  // instructions' worth), the pages read back.
  const std::size_t reads = held_pages.size() * ((verify ? 2 : 1) * kEepromPageBytes + 2);
  return InEepromSession(reads, held_pages.size(), [&](const ChipBytes&, EepromOutcome* outcome) {
    outcome->pages_not_in_file = kEepromPages - static_cast<int>(held_pages.size());
    // The pages whose held bytes are all 0xFF are written only where the
    // chip does not read 0xFF there already.
    std::vector<int> blank;
    for (int page : held_pages) {
      if (HeldBlank(held, page, image.data() + At(page, 0))) blank.push_back(page);
    }
    std::vector<std::uint8_t> read;
    const ReadStatus status = ReadPages(blank, outcome->read_rate, &read, {}, 0, 0);
    if (status != ReadStatus::kOk) return status;
    std::vector<bool> skip(kEepromPages, false);
    for (std::size_t p = 0; p < blank.size(); ++p) {
      skip[blank[p]] = HeldBlank(held, blank[p], read.data() + p * kEepromPageBytes);
    }
    std::vector<int> pages;
    for (int page : held_pages) {
      if (!skip[page]) pages.push_back(page);
    }
    outcome->pages_skipped = static_cast<int>(held_pages.size() - pages.size());
    outcome->pages_to_write = static_cast<int>(pages.size());
    // Two phases, each counted alone: the pages written, then those read back.
    const int total = static_cast<int>(pages.size());
    if (progress) progress(0, total);
    // Each page confirmed before the next one is loaded.
    const std::uint32_t poll_rate = outcome->read_rate;
    for (int page : pages) {
      if (usb::AdapterCommandEnded()) break;
      if (!WriteStates(FastStream(EepromPageInstructions(image, held, page)),
                       outcome->write_rate)) {
        break;
      }
      const ReadStatus ready = WaitUntilReady(kEepromWriteMs, outcome->write_rate, poll_rate);
      if (ready == ReadStatus::kStillBusy) outcome->busy_page = page;
      // Its stream went out and its write time has passed: unless the chip
      // still said busy, the page is written, also when a stop or a failed
      // poll came after it.
      if (ready != ReadStatus::kStillBusy) ++outcome->pages_written;
      if (ready != ReadStatus::kOk) return ready;
      if (progress) progress(outcome->pages_written, total);
      seams::ProcessPendingEvents();
    }
    if (outcome->pages_written != outcome->pages_to_write || !verify) return ReadStatus::kOk;
    const int compared = static_cast<int>(held_pages.size());
    if (progress) progress(0, compared);
    return Compare(image, held, held_pages, outcome, progress, 0, compared);
  });
}

}  // namespace pelorin::isp
