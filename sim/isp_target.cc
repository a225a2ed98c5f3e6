#include "sim/isp_target.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace pelorin::sim {
namespace {

constexpr std::uint8_t kPrefixAc = 0xAC;  // first byte of enable, erase, fuse and lock writes
constexpr std::uint8_t kEnableByte2 = 0x53;
constexpr std::uint8_t kPollReadyBusy = 0xF0;
// Fuse bits that serial programming cannot change or that do not exist.
constexpr std::uint8_t kSpienBit = 0x20;  // high fuse: SPIEN, not accessible in serial mode
constexpr std::uint8_t kExtendedUnusedBits = 0xF8;  // extended fuse: only BODLEVEL2..0
constexpr std::uint8_t kLockUnusedBits = 0xC0;      // lock byte: bits 7..6 unused
constexpr std::uint8_t kLockModeBits = 0x03;        // LB2..LB1: 11 = no lock
constexpr std::uint8_t kLockMode3 = 0x00;  // LB2..LB1 00: programming and verification disabled
constexpr std::uint16_t kPageMask = 0xFFFF & ~(kPageWords - 1);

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

// What an instruction is, from its first two bytes.
struct Kind {
  const char* name;
  bool writes;
};

Kind KindOf(std::uint8_t b1, std::uint8_t b2) {
  switch (b1) {
    case kPrefixAc:
      switch (b2) {
        case kEnableByte2:
          return {"Programming Enable", false};
        case 0x80:
          return {"Chip Erase", true};
        case 0xA0:
          return {"Write Fuse bits", true};
        case 0xA8:
          return {"Write Fuse High bits", true};
        case 0xA4:
          return {"Write Extended Fuse Bits", true};
        case 0xE0:
          return {"Write Lock bits", true};
      }
      break;
    case 0x40:
    case 0x48:
      return {"Load Program Memory Page", true};
    case 0x4C:
      return {"Write Program Memory Page", true};
    case 0x4D:
      return {"Load Extended Address byte", false};
    case 0x20:
    case 0x28:
      return {"Read Program Memory", false};
    case 0x30:
      return {"Read Signature Byte", false};
    case 0x50:
      return {b2 == 0x08 ? "Read Extended Fuse Bits" : "Read Fuse bits", false};
    case 0x58:
      return {b2 == 0x08 ? "Read Fuse High bits" : "Read Lock bits", false};
    case kPollReadyBusy:
      return {"Poll RDY/BSY", false};
  }
  return {"an unknown instruction", false};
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
}

void IspTarget::ResetRose(double t_us) {
  reset_rose_at_us_ = t_us;
  last_violation_.clear();
  if (enabled_ && t_us < busy_until_us_) {
    Violation(t_us, "reset",
              "reset released " + Fixed((t_us - busy_from_us_) / 1000.0, 2) + " ms into the " +
                  Fixed(busy_ms_, 1) + " ms " + busy_what_);
  }
  // The target leaves programming mode and runs.
  if (enabled_) Report(TargetEvent::Kind::kRelease, t_us, "release");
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

std::optional<std::uint8_t> IspTarget::ReadAnswer() const {
  const std::uint8_t b1 = bytes_[0], b2 = bytes_[1], b3 = bytes_[2];
  const Fuses& fuses = memory_->fuses;
  switch (b1) {
    case 0x20:
    case 0x28: {
      // Lock mode 3 disables verification: no data comes out, and byte 4
      // shifts out the echo of byte 3 as for an instruction that reads nothing.
      if ((fuses.lock & kLockModeBits) == kLockMode3) return std::nullopt;
      const std::size_t word = static_cast<std::size_t>(b2) << 8 | b3;
      return memory_->flash[2 * word + (b1 == 0x28 ? 1 : 0)];
    }
    case 0x30:
      return (b3 & 0x03) < kSignature.size() ? kSignature[b3 & 0x03] : 0xFF;
    case 0x50:
      return b2 == 0x08 ? fuses.extended : fuses.low;
    case 0x58:
      return b2 == 0x08 ? fuses.high : fuses.lock;
    case kPollReadyBusy:
      return started_at_us_ < busy_until_us_ ? 0x01 : 0x00;
  }
  return std::nullopt;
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
  if (byte_index_ == 0 && received == kPollReadyBusy) started_busy_ = false;
  if (byte_index_ == 1 && !enabled_) {
    synced_ = bytes_[0] == kPrefixAc && received == kEnableByte2 && clock_fault_.empty();
  }
  if (byte_index_ == 2 && !enabled_ && synced_ && shifted_out == kEnableByte2 &&
      clock_fault_.empty()) {
    Report(TargetEvent::Kind::kEnable, t_us, "enable");
  }
  if (byte_index_ == 2 && enabled_) {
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

void IspTarget::StartBusy(double t_us, double ms, const char* what) {
  busy_from_us_ = t_us;
  busy_until_us_ = t_us + ms * 1000.0;
  busy_ms_ = ms;
  busy_what_ = what;
}

void IspTarget::Execute(double t_us) {
  const auto [b1, b2, b3, b4] = bytes_;
  const Kind kind = KindOf(b1, b2);
  const std::string name = kind.name;
  const std::string not_done = kind.writes ? " (not done)" : "";
  if (!clock_fault_.empty()) {
    Violation(t_us, "clock " + name, clock_fault_ + ", in " + name + not_done);
    if (kind.writes || !enabled_) {
      synced_ = enabled_;
      return;
    }
  }
  if (!enabled_) {
    // Out of step or not yet enabled: only Programming Enable counts.
    enabled_ = synced_;
    return;
  }
  if (started_busy_) {
    Violation(t_us, "busy " + name,
              name + " " + Fixed((started_at_us_ - busy_from_us_) / 1000.0, 2) + " ms into the " +
                  Fixed(busy_ms_, 1) + " ms " + busy_what_ + not_done);
    if (kind.writes) return;
  }
  const bool locked = (memory_->fuses.lock & kLockModeBits) != kLockModeBits;
  const bool programs = b1 == 0x4C || (b1 == kPrefixAc && (b2 == 0xA0 || b2 == 0xA8 || b2 == 0xA4));
  if (locked && programs) {
    Violation(t_us, "lock " + name,
              name + " refused: the lock bits " + Hex2(memory_->fuses.lock) +
                  " forbid programming until Chip Erase");
    return;
  }
  Fuses& fuses = memory_->fuses;
  const auto word_in_page = static_cast<std::uint8_t>(b3 & (kPageWords - 1));
  switch (b1) {
    case 0x40:
      page_buffer_[2 * word_in_page] = b4;
      low_byte_word_ = word_in_page;
      return;
    case 0x48:
      // Data sheet: the low byte of a word is loaded before its high byte.
      if (low_byte_word_ != word_in_page) {
        Violation(t_us, "high byte first",
                  "Load Program Memory Page high byte for word " + Hex2(word_in_page) +
                      " without its low byte loaded first (not done)");
        return;
      }
      page_buffer_[2 * word_in_page + 1] = b4;
      low_byte_word_.reset();
      return;
    case 0x4D:
      if (b3 != 0) {
        Violation(t_us, "extended address",
                  "Load Extended Address byte " + Hex2(b3) +
                      ": the ATmega1284P has no flash above word 0xFFFF");
      }
      return;
    case 0x4C: {
      const std::uint16_t word = static_cast<std::uint16_t>((b2 << 8 | b3) & kPageMask);
      // Programming only clears bits; erasing is Chip Erase's business.
      std::uint8_t* page = memory_->flash.data() + 2 * static_cast<std::size_t>(word);
      if (corrupt_page_ == word) page_buffer_[0] ^= 0x01;
      for (std::size_t i = 0; i < page_buffer_.size(); ++i) page[i] &= page_buffer_[i];
      page_buffer_.fill(0xFF);
      low_byte_word_.reset();
      StartBusy(t_us, kPageWriteBusyMs, "page write");
      char text[16];
      std::snprintf(text, sizeof text, "page 0x%04X", word);
      Report(TargetEvent::Kind::kPage, t_us, text);
      return;
    }
    case kPrefixAc:
      break;
    default:
      return;  // reads answered in ByteDone
  }
  switch (b2) {
    case 0x80:
      std::fill(memory_->flash.begin(), memory_->flash.end(), 0xFF);
      fuses.lock = 0xFF;
      StartBusy(t_us, kChipEraseBusyMs, "chip erase");
      Report(TargetEvent::Kind::kErase, t_us, "erase");
      return;
    case 0xA0:
      fuses.low = b4;
      StartBusy(t_us, kFuseWriteBusyMs, "fuse write");
      Report(TargetEvent::Kind::kFuse, t_us, "fuse low " + Hex2(fuses.low));
      return;
    case 0xA8:
      fuses.high = static_cast<std::uint8_t>((b4 & ~kSpienBit) | (fuses.high & kSpienBit));
      StartBusy(t_us, kFuseWriteBusyMs, "fuse write");
      Report(TargetEvent::Kind::kFuse, t_us, "fuse high " + Hex2(fuses.high));
      return;
    case 0xA4:
      fuses.extended = b4 | kExtendedUnusedBits;
      StartBusy(t_us, kFuseWriteBusyMs, "fuse write");
      Report(TargetEvent::Kind::kFuse, t_us, "fuse extended " + Hex2(fuses.extended));
      return;
    case 0xE0:
      // Lock bits can only be programmed further; Chip Erase clears them.
      fuses.lock &= b4 | kLockUnusedBits;
      StartBusy(t_us, kFuseWriteBusyMs, "lock write");
      Report(TargetEvent::Kind::kLock, t_us, "lock " + Hex2(fuses.lock));
      return;
  }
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
