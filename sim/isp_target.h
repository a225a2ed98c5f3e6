// The board's microcontroller, an ATmega1284P, in serial programming mode.
//
// Owns what the chip holds while the programmer talks to it: the entry state
// of its reset and SCK rules, the instruction being clocked in, the byte
// being shifted out on MISO, the page buffer, the busy time of the last write
// and the CPU clock latched at entry. Flash and fuses live in a ChipMemory
// that the owner keeps (the virtual board, which stores it on disk).
// Driven only by the levels of RESET, SCK and MOSI with their pin times; it
// reports every programming event and protocol violation to its owner. A pure
// model: no files, no clocks; it never runs the flashed program.
//
// Behaviour follows the ATmega164A/PA/324A/PA/644A/PA/1284/P data sheet
// (8272E), sections 27.8 "Serial Downloading" (entry, SCK limits, the serial
// programming algorithm) and 27.9 "Serial Programming Instruction set". The
// instructions are one table of the model's own, named as the data sheet
// names them: it shares no code with the programmer it checks (isp/).
//
// During a write the chip answers as data polling has it (the family's
// "Data Polling Flash" and "Data Polling EEPROM", e.g. ATmega64A 8160C,
// 27.8.2 and 27.8.3): Poll RDY/BSY says busy; a read of a location being
// programmed (any byte of the flash page being written, the EEPROM byte or
// page being written) gives 0xFF until the write ends, and the new value
// after; reads of other locations give their contents. The data sheets
// describe no data polling of the fuse and lock bytes; they are programmed
// as EEPROM cells are (erased, then written), so their reads during their
// own writes give 0xFF as an EEPROM byte's do, and the other fuse bytes
// their values. None of these reads is a violation. A load, a write or
// Programming Enable while a write is busy, and any instruction but Poll
// RDY/BSY during Chip Erase (the data sheets give no data polling for it:
// wait tWD_ERASE or poll), are.
#ifndef PELORIN_SIM_ISP_TARGET_H_
#define PELORIN_SIM_ISP_TARGET_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelorin::sim {

inline constexpr std::size_t kFlashBytes = 131072;
inline constexpr int kPageWords = 128;
// The EEPROM: 4 KiB in pages of 8 bytes (data sheet, "No. of Words in a
// Page and No. of Pages in the EEPROM").
inline constexpr std::size_t kEepromBytes = 4096;
inline constexpr int kEepromPageBytes = 8;
inline constexpr std::array<std::uint8_t, 3> kSignature = {0x1E, 0x97, 0x05};
// The ATmega644P's, for the fault of a board with another chip on it.
inline constexpr std::array<std::uint8_t, 3> kOtherChipSignature = {0x1E, 0x96, 0x0A};

struct Fuses {
  std::uint8_t low = 0xFF;
  std::uint8_t high = 0xDC;
  std::uint8_t extended = 0xFD;
  std::uint8_t lock = 0xFF;
  bool operator==(const Fuses&) const = default;
};
// A board ready for use: 16 MHz crystal, bootloader fuse pair.
inline constexpr Fuses kReadyFuses = {0xFF, 0xDC, 0xFD, 0xFF};
// A chip as it leaves the factory: internal RC oscillator divided by 8.
inline constexpr Fuses kFactoryFuses = {0x62, 0x99, 0xFF, 0xFF};

// Bits the chip does not have: of the extended fuse only BODLEVEL2..0
// exist, of the lock byte bits 7..6 are unused (data sheet, "Extended Fuse
// Byte" and "Lock Bit Byte"). They read as 1.
inline constexpr std::uint8_t kExtendedUnusedBits = 0xF8;
inline constexpr std::uint8_t kLockUnusedBits = 0xC0;
// The fuse and lock bytes as the chip holds them, unused bits 1 whatever
// `fuses` has there (a hand-edited fuses.txt).
Fuses WithUnusedBitsSet(const Fuses& fuses);

struct ChipMemory {
  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashBytes, 0xFF);
  std::vector<std::uint8_t> eeprom = std::vector<std::uint8_t>(kEepromBytes, 0xFF);
  Fuses fuses = kReadyFuses;
};

// Waits before the next instruction (data sheet Table 27-16: tWD_FLASH and
// tWD_ERASE; fuse and lock bytes take tWD_FUSE as on the family's other parts).
inline constexpr double kPageWriteBusyMs = 4.5;
inline constexpr double kChipEraseBusyMs = 9.0;
inline constexpr double kFuseWriteBusyMs = 4.5;
// tWD_EEPROM, for a page and for a single byte alike.
inline constexpr double kEepromWriteBusyMs = 3.6;
// Serial programming algorithm, step 1: a positive pulse on RESET after SCK
// went low lasts at least two CPU clock cycles; step 2: wait at least 20 ms
// after it before Programming Enable.
inline constexpr int kResetPulseClocks = 2;
inline constexpr double kEnableDelayMs = 20.0;
// Serial Downloading: SCK low and high each > 2 CPU clocks below 12 MHz, > 3
// at 12 MHz and above.
inline constexpr double kFastClockHz = 12e6;
inline constexpr int kSckPhaseClocksSlow = 2;
inline constexpr int kSckPhaseClocksFast = 3;

// The CPU clock that `low_fuse` selects on this board (a 16 MHz crystal, no
// external clock): CKSEL3..0 0010 the internal 8 MHz RC oscillator, 0011 the
// 128 kHz oscillator, 0110..1111 the crystal (16 MHz; the low-power settings
// for lower ranges are taken to run it at 16 MHz too), and CKDIV8 programmed
// divides by 8 (data sheet, "Device Clocking Options Select" and "System Clock
// Prescaler"). 0 when the fuse selects a source the
// board lacks (external clock, reserved, low-frequency crystal): the chip then
// has no clock and does not answer.
double CpuClockHz(std::uint8_t low_fuse);

// The three lines from the programmer as the target sees them.
struct IspLines {
  bool reset = true;
  bool sck = true;
  bool mosi = true;
  bool operator==(const IspLines&) const = default;
};

struct TargetEvent {
  enum class Kind { kEnable, kErase, kPage, kEeprom, kFuse, kLock, kRelease, kViolation };
  Kind kind;
  double t_us;
  // The line for the event log, keyword first: "enable", "erase",
  // "page 0x0080", "eeprom page 0x0010" (a byte address), "eeprom 0x0123"
  // (one byte written on its own), "fuse low 0xFF", "fuse high 0xDC", "fuse extended 0xFD",
  // "lock 0xFC", "release" (reset high after programming mode),
  // "violation: what, at 123.456 ms".
  std::string text;
};

class IspTarget {
 public:
  using Listener = std::function<void(const TargetEvent&)>;

  // `memory` must outlive the target.
  IspTarget(ChipMemory* memory, Listener listener);

  // Fault for tests: every echo of byte `value` is shifted out inverted.
  void GarbleEcho(std::optional<std::uint8_t> value) { garble_ = value; }
  // Fault for tests: writing the page at word address `word` flips bit 0 of
  // its first byte, as a data bit lost on the way would.
  void CorruptPage(std::optional<std::uint16_t> word) { corrupt_page_ = word; }
  // Fault for tests: writing the page at word address `word` keeps the chip
  // busy for `ms` instead of tWD_FLASH, as a worn or cold part may.
  void SlowPage(std::optional<std::uint16_t> word, double ms) {
    slow_page_ = word;
    slow_page_ms_ = ms;
  }
  // Fault for tests: the chip answers `signature`, another chip's.
  void OtherSignature(std::array<std::uint8_t, 3> signature) { signature_ = signature; }
  // Fault for tests: Write Lock bits keeps the chip busy as it should but
  // leaves the lock byte as it was.
  void StuckLock(bool on) { stuck_lock_ = on; }
  // Fault for tests: the first `instruction` (its name, as "Chip Erase") the
  // enabled chip is given is not taken; `pulled` is called at its pin time
  // instead, as when the cable comes out while its last bits go in.
  void PullAt(std::string instruction, std::function<void(double t_us)> pulled) {
    pull_at_ = std::move(instruction);
    pulled_ = std::move(pulled);
  }

  // Fault for tests: writing the EEPROM page at byte address `address`, or
  // the fuse byte or lock bits `name` ("low", "high", "extended", "lock"),
  // keeps the chip busy for `ms` instead of tWD_EEPROM or tWD_FUSE.
  void SlowEepromPage(std::optional<std::uint16_t> address, double ms) {
    slow_eeprom_ = address;
    slow_eeprom_ms_ = ms;
  }
  void SlowFuse(std::optional<std::string> name, double ms) {
    slow_fuse_ = std::move(name);
    slow_fuse_ms_ = ms;
  }

  // The programmer's lines are now `lines`, from pin time `t_us` on.
  void LinesChanged(double t_us, IspLines lines);

  // MISO's level, or nothing while the target does not drive it.
  std::optional<bool> Miso() const;
  bool programming() const { return enabled_; }

 private:
  void ResetFell(double t_us);
  void ResetRose(double t_us);
  // `mosi_moved`: MOSI changed in the same line state.
  void SckRose(double t_us, bool mosi_moved);
  void SckFell(double t_us);
  void ByteDone(double t_us);
  void Execute(double t_us);
  std::optional<std::uint8_t> ReadAnswer() const;

  // The serial programming instruction set, one row per instruction
  // (isp_target.cc); an instruction is known by its first two bytes.
  using Bytes = std::array<std::uint8_t, 4>;
  struct Instruction;
  static const Instruction& Decode(std::uint8_t byte1, std::uint8_t byte2);
  // What reads shift out in byte 4; nothing: the echo of byte 3.
  std::optional<std::uint8_t> ReadProgramMemoryLow(const Bytes& bytes) const;
  std::optional<std::uint8_t> ReadProgramMemoryHigh(const Bytes& bytes) const;
  std::optional<std::uint8_t> ReadProgramMemory(const Bytes& bytes, bool high) const;
  std::optional<std::uint8_t> ReadSignatureByte(const Bytes& bytes) const;
  std::optional<std::uint8_t> ReadFuseBits(const Bytes& bytes) const;
  std::optional<std::uint8_t> ReadFuseHighBits(const Bytes& bytes) const;
  std::optional<std::uint8_t> ReadExtendedFuseBits(const Bytes& bytes) const;
  std::optional<std::uint8_t> ReadLockBits(const Bytes& bytes) const;
  std::optional<std::uint8_t> PollReadyBusy(const Bytes& bytes) const;
  std::optional<std::uint8_t> ReadEepromMemory(const Bytes& bytes) const;
  // What instructions do once their four bytes are in.
  void LoadProgramMemoryPageLow(double t_us, const Bytes& bytes);
  void LoadProgramMemoryPageHigh(double t_us, const Bytes& bytes);
  void LoadExtendedAddressByte(double t_us, const Bytes& bytes);
  void WriteProgramMemoryPage(double t_us, const Bytes& bytes);
  void ChipErase(double t_us, const Bytes& bytes);
  void LoadEepromMemoryPage(double t_us, const Bytes& bytes);
  void WriteEepromMemoryPage(double t_us, const Bytes& bytes);
  void WriteEepromMemory(double t_us, const Bytes& bytes);
  void WriteFuseBits(double t_us, const Bytes& bytes);
  void WriteFuseHighBits(double t_us, const Bytes& bytes);
  void WriteExtendedFuseBits(double t_us, const Bytes& bytes);
  void WriteLockBits(double t_us, const Bytes& bytes);

  // What a write keeps busy: reads of it answer 0xFF until the write ends.
  enum class Busy { kFlash, kEeprom, kFuseLow, kFuseHigh, kFuseExtended, kLock, kErase };
  // `first` and `count`: the flash or EEPROM bytes being programmed.
  void StartBusy(double t_us, double ms, const char* what, Busy kind, std::size_t first = 0,
                 std::size_t count = 0);
  // The read that answers now finds `kind` (at byte `address`) being programmed.
  bool BeingProgrammed(Busy kind, std::size_t address = 0) const;
  void Report(TargetEvent::Kind kind, double t_us, std::string text);
  // Records a violation unless the one before was the same kind of fault.
  void Violation(double t_us, const std::string& kind, const std::string& what);
  double SckPhaseMinUs() const;

  ChipMemory* memory_;
  Listener listener_;
  std::optional<std::uint8_t> garble_;
  std::optional<std::uint16_t> corrupt_page_;
  std::optional<std::uint16_t> slow_page_;
  double slow_page_ms_ = kPageWriteBusyMs;
  std::optional<std::uint16_t> slow_eeprom_;
  double slow_eeprom_ms_ = kEepromWriteBusyMs;
  std::optional<std::string> slow_fuse_;
  double slow_fuse_ms_ = kFuseWriteBusyMs;
  // tWD_FUSE, or the slow fuse's time for the fuse `name`.
  double FuseBusyMs(const char* name) const;
  std::array<std::uint8_t, 3> signature_ = kSignature;
  bool stuck_lock_ = false;
  std::string pull_at_;  // empty: none
  std::function<void(double)> pulled_;
  IspLines lines_;
  double last_sck_edge_us_ = -std::numeric_limits<double>::infinity();

  // Entry: reset went low with SCK low (or a positive pulse on reset while
  // SCK was low), at entered_at_us_; the CPU clock and fuses are latched then.
  // A pulse shorter than kResetPulseClocks is no reset (entry_fault_ says so).
  double reset_rose_at_us_ = -std::numeric_limits<double>::infinity();
  std::string entry_fault_ = "reset went low with SCK high";
  bool entered_ = false;
  double entered_at_us_ = 0;
  double cpu_clock_hz_ = 0;
  // Clocked after the start-up wait. Bits clocked before it are lost, and the
  // framing of bytes starts with the first bit after it.
  bool listening_ = false;
  bool synced_ = false;       // the first two bytes of Programming Enable arrived in step
  bool enabled_ = false;      // in serial programming mode
  bool enable_told_ = false;  // "enable" reported since reset last rose

  // The instruction being clocked in.
  Bytes bytes_{};
  int byte_index_ = 0;
  int bit_count_ = 0;
  std::uint8_t shift_in_ = 0;
  std::uint8_t shift_out_ = 0;
  std::string clock_fault_;  // the first too-short SCK phase in this instruction
  bool started_busy_ = false;
  double started_at_us_ = 0;
  bool miso_ = false;

  double busy_from_us_ = 0;
  double busy_until_us_ = -std::numeric_limits<double>::infinity();
  double busy_ms_ = 0;
  const char* busy_what_ = "";
  Busy busy_kind_ = Busy::kErase;
  std::size_t busy_first_ = 0;
  std::size_t busy_count_ = 0;
  double answer_at_us_ = 0;  // when the read being clocked takes its answer

  std::array<std::uint8_t, 2 * kPageWords> page_buffer_;
  // The word whose low byte was loaded last, until its high byte follows:
  // the chip takes a page word low byte first.
  std::optional<std::uint8_t> low_byte_word_;
  // The EEPROM's page buffer: only the bytes loaded into it are written.
  std::array<std::uint8_t, kEepromPageBytes> eeprom_buffer_{};
  std::array<bool, kEepromPageBytes> eeprom_loaded_{};
  std::string last_violation_;
};

}  // namespace pelorin::sim

#endif  // PELORIN_SIM_ISP_TARGET_H_
