#include "sim/isp_target.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace pelorin::sim {
namespace {

// Programming Enable, the one instruction the chip takes before it is in
// serial programming mode.
constexpr std::uint8_t kEnableByte1 = 0xAC;
constexpr std::uint8_t kEnableByte2 = 0x53;
// Fuse bits that serial programming cannot change or that do not exist.
constexpr std::uint8_t kSpienBit = 0x20;      // high fuse: SPIEN, not accessible in serial mode
constexpr std::uint8_t kLockModeBits = 0x03;  // LB2..LB1: 11 = no lock
constexpr std::uint8_t kLockMode3 = 0x00;     // LB2..LB1 00: programming and verification disabled
constexpr std::uint16_t kPageMask = 0xFFFF & ~(kPageWords - 1);
constexpr std::uint8_t kEesaveBit = 0x08;  // high fuse: EESAVE, programmed (0) keeps the EEPROM
// EEPROM addresses: bytes 2 and 3 carry address bits 11..8 and 7..0.
constexpr std::size_t kEepromAddressMask = kEepromBytes - 1;

// How an instruction may be used.
enum class Use {
  kWhileBusy,  // answered while a write is still busy (Poll RDY/BSY)
  kReads,      // reads: allowed during a page, byte, fuse or lock write (data polling),
               // not during Chip Erase; done after a violation too
  kSets,       // enables or sets an address: done after a violation too
  kWrites,     // loads or writes: not done when clocked wrongly or started while busy
  kPrograms,   // as kWrites, and refused while the lock bits are programmed
};

std::string Hex2(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

std::string Fixed(double value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

std::string AtMs(double t_us) {
  return ", at " + Fixed(t_us / 1000.0, 3) + " ms";
}

std::string ClockText(double hz) {
  if (hz >= 1e6) return Fixed(hz / 1e6, hz >= 10e6 ? 0 : 1) + " MHz";
  return Fixed(hz / 1e3, 0) + " kHz";
}

}  // namespace

double CpuClockHz(std::uint8_t low_fuse) {
  constexpr double kCrystalHz = 16e6;        // the board's crystal
  constexpr double kInternalRcHz = 8e6;      // calibrated internal RC oscillator
  constexpr double kWatchdogRcHz = 128e3;    // 128 kHz internal oscillator
  constexpr std::uint8_t kCkdiv8Bit = 0x80;  // programmed (0): system clock / 8
  double hz = 0;
  switch (low_fuse & 0x0F) {
    case 0x0:  // external clock: the board has none
    case 0x1:  // reserved
    case 0x4:  // low-frequency (32 kHz) crystal oscillator: does not run a 16 MHz crystal
    case 0x5:
      hz = 0;
      break;
    case 0x2:
      hz = kInternalRcHz;
      break;
    case 0x3:
      hz = kWatchdogRcHz;
      break;
    default:  // 0110..0111 full swing, 1000..1111 low power crystal oscillator
      hz = kCrystalHz;
      break;
  }
  if ((low_fuse & kCkdiv8Bit) == 0) hz /= 8;
  return hz;
}

Fuses WithUnusedBitsSet(const Fuses& fuses) {
  Fuses chip = fuses;
  chip.extended |= kExtendedUnusedBits;
  chip.lock |= kLockUnusedBits;
  return chip;
}

IspTarget::IspTarget(ChipMemory* memory, Listener listener)
    : memory_(memory), listener_(std::move(listener)) {
  page_buffer_.fill(0xFF);
}

std::optional<bool> IspTarget::Miso() const {
  if (lines_.reset || !entered_ || !(synced_ || enabled_)) return std::nullopt;
  return miso_;
}

void IspTarget::LinesChanged(double t_us, IspLines lines) {
  const IspLines before = lines_;
  if (lines == before) return;
  lines_ = lines;
  // Edges that fall on the same pin time: reset is judged with the new SCK
  // level, and SCK edges count only once reset is low.
  if (before.reset && !lines.reset) ResetFell(t_us);
  if (!before.reset && lines.reset) ResetRose(t_us);
  if (before.sck != lines.sck) {
    if (lines.reset) {
      last_sck_edge_us_ = t_us;
    } else if (lines.sck) {
      SckRose(t_us, before.mosi != lines.mosi);
    } else {
      SckFell(t_us);
    }
  }
}

void IspTarget::ResetFell(double t_us) {
  // Serial programming algorithm, step 1: reset low while SCK is low, or a
  // positive reset pulse after SCK went low. Fuses are latched on entry.
  last_violation_.clear();
  cpu_clock_hz_ = CpuClockHz(memory_->fuses.low);
  const double pulse_us = t_us - reset_rose_at_us_;
  const double pulse_min_us = cpu_clock_hz_ > 0 ? kResetPulseClocks * 1e6 / cpu_clock_hz_ : 0;
  const bool short_pulse = pulse_us < pulse_min_us;
  if (short_pulse) {
    Violation(t_us, "reset pulse",
              "reset pulse of " + Fixed(pulse_us, 2) + " us, shorter than the " +
                  std::to_string(kResetPulseClocks) + " CPU clocks (" + Fixed(pulse_min_us, 2) +
                  " us) of the " + ClockText(cpu_clock_hz_) + " clock: not taken as a reset");
  }
  entered_ = !lines_.sck && !short_pulse;
  entry_fault_ = short_pulse ? "its reset pulse was too short" : "reset went low with SCK high";
  entered_at_us_ = t_us;
  listening_ = false;
  synced_ = false;
  enabled_ = false;
  byte_index_ = 0;
  bit_count_ = 0;
  shift_in_ = 0;
  shift_out_ = 0;
  miso_ = false;
  clock_fault_.clear();
  started_busy_ = false;
  low_byte_word_.reset();
  eeprom_loaded_.fill(false);
}

void IspTarget::ResetRose(double t_us) {
  reset_rose_at_us_ = t_us;
  last_violation_.clear();
  if (enabled_ && t_us < busy_until_us_) {
    Violation(t_us, "reset",
              "reset released " + Fixed((t_us - busy_from_us_) / 1000.0, 2) + " ms into the " +
                  Fixed(busy_ms_, 1) + " ms " + busy_what_);
  }
  // The target leaves programming mode and runs. An "enable" logged at byte 3
  // is followed by its release even when byte 4 never came.
  if (enabled_ || enable_told_) Report(TargetEvent::Kind::kRelease, t_us, "release");
  enable_told_ = false;
  entered_ = false;
  synced_ = false;
  enabled_ = false;
}

double IspTarget::SckPhaseMinUs() const {
  const int clocks = cpu_clock_hz_ >= kFastClockHz ? kSckPhaseClocksFast : kSckPhaseClocksSlow;
  return clocks * 1e6 / cpu_clock_hz_;
}

void IspTarget::SckRose(double t_us, bool mosi_moved) {
  const double low_us = t_us - last_sck_edge_us_;
  last_sck_edge_us_ = t_us;
  if (!entered_) {
    Violation(t_us, "entry",
              "SCK clocked while reset is low, but " + entry_fault_ + " (no proper reset)");
    return;
  }
  if (cpu_clock_hz_ == 0) {
    Violation(t_us, "no clock",
              "SCK ignored: the low fuse " + Hex2(memory_->fuses.low) +
                  " selects a clock source the board does not have");
    return;
  }
  if (!listening_) {
    const double waited_ms = (t_us - entered_at_us_) / 1000.0;
    if (waited_ms < kEnableDelayMs) {
      Violation(t_us, "early",
                "SCK clocked " + Fixed(waited_ms, 3) + " ms after reset went low, before the " +
                    Fixed(kEnableDelayMs, 0) + " ms the target needs");
      return;
    }
    listening_ = true;
  }
  if (low_us < SckPhaseMinUs() && clock_fault_.empty()) {
    clock_fault_ = "SCK low for " + Fixed(low_us, 2) + " us, the " + ClockText(cpu_clock_hz_) +
                   " CPU clock needs " + Fixed(SckPhaseMinUs(), 2) + " us";
  }
  // The chip samples MOSI on the rising edge: a level that changes with it
  // is read as either.
  if (mosi_moved && clock_fault_.empty()) {
    clock_fault_ = "MOSI changed in the line state in which SCK rose (it must be stable before)";
  }
  if (byte_index_ == 0 && bit_count_ == 0) {
    started_at_us_ = t_us;
    started_busy_ = t_us < busy_until_us_;
  }
  // MOSI is sampled on the rising edge.
  shift_in_ = static_cast<std::uint8_t>((shift_in_ << 1) | (lines_.mosi ? 1 : 0));
  ++bit_count_;
}

void IspTarget::SckFell(double t_us) {
  const double high_us = t_us - last_sck_edge_us_;
  last_sck_edge_us_ = t_us;
  if (!entered_ || !listening_ || cpu_clock_hz_ == 0) return;
  if (high_us < SckPhaseMinUs() && clock_fault_.empty()) {
    clock_fault_ = "SCK high for " + Fixed(high_us, 2) + " us, the " + ClockText(cpu_clock_hz_) +
                   " CPU clock needs " + Fixed(SckPhaseMinUs(), 2) + " us";
  }
  // MISO changes after the falling edge: the next bit of the byte being
  // shifted out, or the first bit of the next one once eight bits are in.
  if (bit_count_ == 8) {
    ByteDone(t_us);
  } else if (bit_count_ > 0) {
    miso_ = ((shift_out_ << bit_count_) & 0x80) != 0;
  }
}

void IspTarget::ByteDone(double t_us) {
  const std::uint8_t received = shift_in_;
  const std::uint8_t shifted_out = shift_out_;
  bytes_[byte_index_] = received;
  shift_in_ = 0;
  bit_count_ = 0;

  // The byte shifted out next is the one just received (the echo), except
  // that reads answer with their data in the fourth byte.
  std::uint8_t next = received;
  bool echo = true;
  if (byte_index_ == 1 && !enabled_) {
    synced_ = bytes_[0] == kEnableByte1 && received == kEnableByte2 && clock_fault_.empty();
  }
  if (byte_index_ == 2 && !enabled_ && synced_ && shifted_out == kEnableByte2 &&
      clock_fault_.empty()) {
    Report(TargetEvent::Kind::kEnable, t_us, "enable");
    enable_told_ = true;
  }
  if (byte_index_ == 2 && enabled_) {
    answer_at_us_ = t_us;
    if (std::optional<std::uint8_t> answer = ReadAnswer()) {
      next = *answer;
      echo = false;
    }
  }
  if (echo && garble_ && next == *garble_) next ^= 0xFF;

  if (++byte_index_ == 4) {
    Execute(t_us);
    byte_index_ = 0;
    clock_fault_.clear();
    started_busy_ = false;
  }
  shift_out_ = next;
  miso_ = (next & 0x80) != 0;
}

void IspTarget::StartBusy(double t_us, double ms, const char* what, Busy kind, std::size_t first,
                          std::size_t count) {
  busy_from_us_ = t_us;
  busy_until_us_ = t_us + ms * 1000.0;
  busy_ms_ = ms;
  busy_what_ = what;
  busy_kind_ = kind;
  busy_first_ = first;
  busy_count_ = count;
}

bool IspTarget::BeingProgrammed(Busy kind, std::size_t address) const {
  if (answer_at_us_ >= busy_until_us_ || busy_kind_ != kind) return false;
  if (kind != Busy::kFlash && kind != Busy::kEeprom) return true;
  return address >= busy_first_ && address - busy_first_ < busy_count_;
}

// One instruction of the set: the bytes that select it, its name in the data
// sheet, its use, what it shifts out in byte 4 (null: the echo of byte 3)
// and what it does once its four bytes are in (null: nothing).
struct IspTarget::Instruction {
  using Answer = std::optional<std::uint8_t> (IspTarget::*)(const Bytes&) const;
  using Action = void (IspTarget::*)(double t_us, const Bytes&);
  std::uint8_t byte1 = 0;
  std::optional<std::uint8_t> byte2 = std::nullopt;  // nothing: any byte 2
  const char* name = "";
  Use use = Use::kReads;
  Answer answer = nullptr;
  Action action = nullptr;
};

const IspTarget::Instruction& IspTarget::Decode(std::uint8_t byte1, std::uint8_t byte2) {
  // Data sheet section 27.9, "Serial Programming Instruction Set", in its
  // order, as far as flash, EEPROM, fuses, lock bits and signature go (no
  // calibration byte). A row that names byte 2 wins over one that takes any:
  // Read Lock bits and Read Fuse bits answer to every byte 2 but the 0x08 of
  // Read Fuse High bits and Read Extended Fuse Bits.
  using enum Use;
  using Target = IspTarget;
  static constexpr Instruction kSet[] = {
      {kEnableByte1, kEnableByte2, "Programming Enable", kSets, nullptr, nullptr},
      {0xAC, 0x80, "Chip Erase", kWrites, nullptr, &Target::ChipErase},
      {0xF0, {}, "Poll RDY/BSY", kWhileBusy, &Target::PollReadyBusy, nullptr},
      {0x4D, {}, "Load Extended Address byte", kSets, nullptr, &Target::LoadExtendedAddressByte},
      {0x48, {}, "Load Program Memory Page", kWrites, nullptr, &Target::LoadProgramMemoryPageHigh},
      {0x40, {}, "Load Program Memory Page", kWrites, nullptr, &Target::LoadProgramMemoryPageLow},
      {0xC1, {}, "Load EEPROM Memory Page", kWrites, nullptr, &Target::LoadEepromMemoryPage},
      {0x28, {}, "Read Program Memory", kReads, &Target::ReadProgramMemoryHigh, nullptr},
      {0x20, {}, "Read Program Memory", kReads, &Target::ReadProgramMemoryLow, nullptr},
      {0xA0, {}, "Read EEPROM Memory", kReads, &Target::ReadEepromMemory, nullptr},
      {0x58, {}, "Read Lock bits", kReads, &Target::ReadLockBits, nullptr},
      {0x30, {}, "Read Signature Byte", kReads, &Target::ReadSignatureByte, nullptr},
      {0x50, {}, "Read Fuse bits", kReads, &Target::ReadFuseBits, nullptr},
      {0x58, 0x08, "Read Fuse High bits", kReads, &Target::ReadFuseHighBits, nullptr},
      {0x50, 0x08, "Read Extended Fuse Bits", kReads, &Target::ReadExtendedFuseBits, nullptr},
      {0x4C, {}, "Write Program Memory Page", kPrograms, nullptr, &Target::WriteProgramMemoryPage},
      {0xC0, {}, "Write EEPROM Memory", kPrograms, nullptr, &Target::WriteEepromMemory},
      {0xC2, {}, "Write EEPROM Memory Page", kPrograms, nullptr, &Target::WriteEepromMemoryPage},
      {0xAC, 0xE0, "Write Lock bits", kWrites, nullptr, &Target::WriteLockBits},
      {0xAC, 0xA0, "Write Fuse bits", kPrograms, nullptr, &Target::WriteFuseBits},
      {0xAC, 0xA8, "Write Fuse High bits", kPrograms, nullptr, &Target::WriteFuseHighBits},
      {0xAC, 0xA4, "Write Extended Fuse Bits", kPrograms, nullptr, &Target::WriteExtendedFuseBits},
  };
  static constexpr Instruction kUnknown = {.name = "an unknown instruction"};
  const Instruction* found = &kUnknown;
  for (const Instruction& instruction : kSet) {
    if (instruction.byte1 != byte1) continue;
    if (instruction.byte2 == byte2) return instruction;
    if (!instruction.byte2) found = &instruction;
  }
  return *found;
}

std::optional<std::uint8_t> IspTarget::ReadAnswer() const {
  const Instruction& instruction = Decode(bytes_[0], bytes_[1]);
  if (instruction.answer == nullptr) return std::nullopt;
  return (this->*instruction.answer)(bytes_);
}

std::optional<std::uint8_t> IspTarget::ReadProgramMemory(const Bytes& bytes, bool high) const {
  // Lock mode 3 disables verification: no data comes out, and byte 4 shifts
  // out the echo of byte 3 as for an instruction that reads nothing.
  if ((memory_->fuses.lock & kLockModeBits) == kLockMode3) return std::nullopt;
  const std::size_t word = static_cast<std::size_t>(bytes[1]) << 8 | bytes[2];
  const std::size_t address = 2 * word + (high ? 1 : 0);
  if (BeingProgrammed(Busy::kFlash, address)) return 0xFF;
  return memory_->flash[address];
}
std::optional<std::uint8_t> IspTarget::ReadProgramMemoryLow(const Bytes& bytes) const {
  return ReadProgramMemory(bytes, false);
}
std::optional<std::uint8_t> IspTarget::ReadProgramMemoryHigh(const Bytes& bytes) const {
  return ReadProgramMemory(bytes, true);
}
std::optional<std::uint8_t> IspTarget::ReadEepromMemory(const Bytes& bytes) const {
  // Lock mode 3 disables verification of the EEPROM as of the flash.
  if ((memory_->fuses.lock & kLockModeBits) == kLockMode3) return std::nullopt;
  const std::size_t address =
      (static_cast<std::size_t>(bytes[1]) << 8 | bytes[2]) & kEepromAddressMask;
  if (BeingProgrammed(Busy::kEeprom, address)) return 0xFF;
  return memory_->eeprom[address];
}
std::optional<std::uint8_t> IspTarget::ReadSignatureByte(const Bytes& bytes) const {
  const std::size_t index = bytes[2] & 0x03;
  return index < signature_.size() ? signature_[index] : 0xFF;
}
std::optional<std::uint8_t> IspTarget::ReadFuseBits(const Bytes&) const {
  if (BeingProgrammed(Busy::kFuseLow)) return 0xFF;
  return memory_->fuses.low;
}
std::optional<std::uint8_t> IspTarget::ReadFuseHighBits(const Bytes&) const {
  if (BeingProgrammed(Busy::kFuseHigh)) return 0xFF;
  return memory_->fuses.high;
}
std::optional<std::uint8_t> IspTarget::ReadExtendedFuseBits(const Bytes&) const {
  if (BeingProgrammed(Busy::kFuseExtended)) return 0xFF;
  return memory_->fuses.extended;
}
std::optional<std::uint8_t> IspTarget::ReadLockBits(const Bytes&) const {
  if (BeingProgrammed(Busy::kLock)) return 0xFF;
  return memory_->fuses.lock;
}
std::optional<std::uint8_t> IspTarget::PollReadyBusy(const Bytes&) const {
  return started_at_us_ < busy_until_us_ ? 0x01 : 0x00;
}

void IspTarget::LoadProgramMemoryPageLow(double, const Bytes& bytes) {
  const auto word_in_page = static_cast<std::uint8_t>(bytes[2] & (kPageWords - 1));
  page_buffer_[2 * word_in_page] = bytes[3];
  low_byte_word_ = word_in_page;
}

void IspTarget::LoadProgramMemoryPageHigh(double t_us, const Bytes& bytes) {
  const auto word_in_page = static_cast<std::uint8_t>(bytes[2] & (kPageWords - 1));
  // Data sheet: the low byte of a word is loaded before its high byte.
  if (low_byte_word_ != word_in_page) {
    Violation(t_us, "high byte first",
              "Load Program Memory Page high byte for word " + Hex2(word_in_page) +
                  " without its low byte loaded first (not done)");
    return;
  }
  page_buffer_[2 * word_in_page + 1] = bytes[3];
  low_byte_word_.reset();
}

void IspTarget::LoadExtendedAddressByte(double t_us, const Bytes& bytes) {
  if (bytes[2] != 0) {
    Violation(t_us, "extended address",
              "Load Extended Address byte " + Hex2(bytes[2]) +
                  ": the ATmega1284P has no flash above word 0xFFFF");
  }
}

void IspTarget::WriteProgramMemoryPage(double t_us, const Bytes& bytes) {
  const std::uint16_t word = static_cast<std::uint16_t>((bytes[1] << 8 | bytes[2]) & kPageMask);
  // Programming only clears bits; erasing is Chip Erase's business.
  std::uint8_t* page = memory_->flash.data() + 2 * static_cast<std::size_t>(word);
  if (corrupt_page_ == word) page_buffer_[0] ^= 0x01;
  for (std::size_t i = 0; i < page_buffer_.size(); ++i) page[i] &= page_buffer_[i];
  page_buffer_.fill(0xFF);
  low_byte_word_.reset();
  StartBusy(t_us, slow_page_ == word ? slow_page_ms_ : kPageWriteBusyMs, "page write", Busy::kFlash,
            2 * static_cast<std::size_t>(word), page_buffer_.size());
  char text[16];
  std::snprintf(text, sizeof text, "page 0x%04X", word);
  Report(TargetEvent::Kind::kPage, t_us, text);
}

void IspTarget::LoadEepromMemoryPage(double, const Bytes& bytes) {
  const std::size_t index = bytes[2] & (kEepromPageBytes - 1);
  eeprom_buffer_[index] = bytes[3];
  eeprom_loaded_[index] = true;
}

void IspTarget::WriteEepromMemoryPage(double t_us, const Bytes& bytes) {
  // Serial programming erases each EEPROM byte before it writes it; only the
  // bytes loaded into the page buffer are written, the others keep theirs.
  const std::size_t address = (static_cast<std::size_t>(bytes[1]) << 8 | bytes[2]) &
                              kEepromAddressMask & ~std::size_t{kEepromPageBytes - 1};
  for (int i = 0; i < kEepromPageBytes; ++i) {
    if (eeprom_loaded_[i]) memory_->eeprom[address + i] = eeprom_buffer_[i];
  }
  eeprom_loaded_.fill(false);
  StartBusy(t_us, slow_eeprom_ == address ? slow_eeprom_ms_ : kEepromWriteBusyMs, "EEPROM write",
            Busy::kEeprom, address, kEepromPageBytes);
  char text[24];
  std::snprintf(text, sizeof text, "eeprom page 0x%04zX", address);
  Report(TargetEvent::Kind::kEeprom, t_us, text);
}

void IspTarget::WriteEepromMemory(double t_us, const Bytes& bytes) {
  const std::size_t address =
      (static_cast<std::size_t>(bytes[1]) << 8 | bytes[2]) & kEepromAddressMask;
  memory_->eeprom[address] = bytes[3];
  StartBusy(t_us, kEepromWriteBusyMs, "EEPROM write", Busy::kEeprom, address, 1);
  char text[24];
  std::snprintf(text, sizeof text, "eeprom 0x%04zX", address);
  Report(TargetEvent::Kind::kEeprom, t_us, text);
}

void IspTarget::ChipErase(double t_us, const Bytes&) {
  std::fill(memory_->flash.begin(), memory_->flash.end(), 0xFF);
  // EESAVE programmed keeps the EEPROM through Chip Erase.
  if ((memory_->fuses.high & kEesaveBit) != 0) {
    std::fill(memory_->eeprom.begin(), memory_->eeprom.end(), 0xFF);
  }
  memory_->fuses.lock = 0xFF;
  StartBusy(t_us, kChipEraseBusyMs, "chip erase", Busy::kErase);
  Report(TargetEvent::Kind::kErase, t_us, "erase");
}

double IspTarget::FuseBusyMs(const char* name) const {
  return slow_fuse_ == name ? slow_fuse_ms_ : kFuseWriteBusyMs;
}

void IspTarget::WriteFuseBits(double t_us, const Bytes& bytes) {
  Fuses& fuses = memory_->fuses;
  fuses.low = bytes[3];
  StartBusy(t_us, FuseBusyMs("low"), "fuse write", Busy::kFuseLow);
  Report(TargetEvent::Kind::kFuse, t_us, "fuse low " + Hex2(fuses.low));
}

void IspTarget::WriteFuseHighBits(double t_us, const Bytes& bytes) {
  Fuses& fuses = memory_->fuses;
  fuses.high = static_cast<std::uint8_t>((bytes[3] & ~kSpienBit) | (fuses.high & kSpienBit));
  StartBusy(t_us, FuseBusyMs("high"), "fuse write", Busy::kFuseHigh);
  Report(TargetEvent::Kind::kFuse, t_us, "fuse high " + Hex2(fuses.high));
}

void IspTarget::WriteExtendedFuseBits(double t_us, const Bytes& bytes) {
  Fuses& fuses = memory_->fuses;
  fuses.extended = bytes[3] | kExtendedUnusedBits;
  StartBusy(t_us, FuseBusyMs("extended"), "fuse write", Busy::kFuseExtended);
  Report(TargetEvent::Kind::kFuse, t_us, "fuse extended " + Hex2(fuses.extended));
}

void IspTarget::WriteLockBits(double t_us, const Bytes& bytes) {
  Fuses& fuses = memory_->fuses;
  // Lock bits can only be programmed further; Chip Erase clears them.
  if (!stuck_lock_) fuses.lock &= bytes[3] | kLockUnusedBits;
  StartBusy(t_us, FuseBusyMs("lock"), "lock write", Busy::kLock);
  Report(TargetEvent::Kind::kLock, t_us, "lock " + Hex2(fuses.lock));
}

void IspTarget::Execute(double t_us) {
  const Instruction& instruction = Decode(bytes_[0], bytes_[1]);
  const std::string name = instruction.name;
  const bool writes = instruction.use == Use::kWrites || instruction.use == Use::kPrograms;
  const std::string not_done = writes ? " (not done)" : "";
  if (!clock_fault_.empty()) {
    Violation(t_us, "clock " + name, clock_fault_ + ", in " + name + not_done);
    if (writes || !enabled_) {
      synced_ = enabled_;
      return;
    }
  }
  if (!enabled_) {
    // Out of step or not yet enabled: only Programming Enable counts.
    enabled_ = synced_;
    return;
  }
  if (!pull_at_.empty() && name == pull_at_) {
    pull_at_.clear();
    if (pulled_) pulled_(t_us);
    return;
  }
  // Reads poll a page, byte, fuse or lock write; nothing but Poll RDY/BSY
  // polls Chip Erase.
  const bool polls = instruction.use == Use::kWhileBusy ||
                     (instruction.use == Use::kReads && busy_kind_ != Busy::kErase);
  if (started_busy_ && !polls) {
    Violation(t_us, "busy " + name,
              name + " " + Fixed((started_at_us_ - busy_from_us_) / 1000.0, 2) + " ms into the " +
                  Fixed(busy_ms_, 1) + " ms " + busy_what_ + not_done);
    if (writes) return;
  }
  const bool locked = (memory_->fuses.lock & kLockModeBits) != kLockModeBits;
  if (locked && instruction.use == Use::kPrograms) {
    Violation(t_us, "lock " + name,
              name + " refused: the lock bits " + Hex2(memory_->fuses.lock) +
                  " forbid programming until Chip Erase");
    return;
  }
  if (instruction.action != nullptr) (this->*instruction.action)(t_us, bytes_);
}

void IspTarget::Report(TargetEvent::Kind kind, double t_us, std::string text) {
  if (kind != TargetEvent::Kind::kViolation) last_violation_.clear();
  if (listener_) listener_({kind, t_us, std::move(text)});
}

void IspTarget::Violation(double t_us, const std::string& kind, const std::string& what) {
  if (kind == last_violation_) return;
  Report(TargetEvent::Kind::kViolation, t_us, "violation: " + what + AtMs(t_us));
  last_violation_ = kind;
}

}  // namespace pelorin::sim
