#include "isp/chip_facts.h"

#include <cstdio>
#include <string_view>
#include <vector>

namespace pelorin::isp {
namespace {

// Low fuse: CKDIV8 (bit 7), CKSEL3..0 (bits 3..0). High fuse: JTAGEN (6),
// SPIEN (5), EESAVE (3), BOOTSZ1..0 (2..1), BOOTRST (0). Extended fuse:
// BODLEVEL2..0 (2..0). Lock byte: LB2..LB1 (1..0). A bit of 0 is programmed.
constexpr std::uint8_t kCkdiv8 = 0x80;
constexpr std::uint8_t kCkselMask = 0x0F;
constexpr std::uint8_t kJtagen = 0x40;
constexpr std::uint8_t kSpien = 0x20;
constexpr std::uint8_t kEesave = 0x08;
constexpr std::uint8_t kBootrst = 0x01;
constexpr int kCkdiv8Divisor = 8;
constexpr double kInternalRcHz = 8e6;
constexpr double kInternalLowHz = 128e3;

struct ClockSource {
  const char* name;
  double hz;  // on this board; 0: the board lacks it
};

ClockSource ClockSourceOf(std::uint8_t low_fuse) {
  switch (low_fuse & kCkselMask) {
    case 0x0:
      return {"external clock (the board has none)", 0};
    case 0x1:
      return {"reserved setting (no clock)", 0};
    case 0x2:
      return {"calibrated internal RC oscillator, 8 MHz", kInternalRcHz};
    case 0x3:
      return {"internal 128 kHz oscillator", kInternalLowHz};
    case 0x4:
    case 0x5:
      return {"low-frequency crystal oscillator (the board has no 32 kHz crystal)", 0};
    case 0x6:
    case 0x7:
      return {"full-swing crystal oscillator, the board's 16 MHz crystal", kBoardCrystalHz};
    case 0x8:
    case 0x9:
      return {"low-power crystal oscillator for 0.4-0.9 MHz, the board's 16 MHz crystal",
              kBoardCrystalHz};
    case 0xA:
    case 0xB:
      return {"low-power crystal oscillator for 0.9-3.0 MHz, the board's 16 MHz crystal",
              kBoardCrystalHz};
    case 0xC:
    case 0xD:
      return {"low-power crystal oscillator for 3.0-8.0 MHz, the board's 16 MHz crystal",
              kBoardCrystalHz};
    default:
      return {"low-power crystal oscillator for 8.0-16.0 MHz, the board's 16 MHz crystal",
              kBoardCrystalHz};
  }
}

// BOOTSZ1..0 -> boot section size in words; its start is the reset vector
// when BOOTRST is programmed (flash of 65,536 words).
constexpr std::array<int, 4> kBootWords = {4096, 2048, 1024, 512};
constexpr int kFlashWords = 65536;

struct BrownOut {
  const char* text;
  const char* json;
};
BrownOut BrownOutOf(std::uint8_t extended) {
  switch (extended & 0x07) {
    case 0x7:
      return {"disabled", "disabled"};
    case 0x6:
      return {"1.8 V", "1.8 V"};
    case 0x5:
      return {"2.7 V", "2.7 V"};
    case 0x4:
      return {"4.3 V", "4.3 V"};
  }
  return {"reserved setting", "reserved"};
}

const char* LockModeText(int mode) {
  switch (mode) {
    case 1:
      return "no memory lock";
    case 2:
      return "further programming of flash and EEPROM disabled, fuses locked";
    case 3:
      return "further programming and verification disabled, fuses locked";
  }
  return "LB2 programmed without LB1, not a defined mode";
}

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

bool Programmed(std::uint8_t byte, std::uint8_t bit) {
  return (byte & bit) == 0;
}

const char* ProgrammedText(bool programmed) {
  return programmed ? "programmed" : "unprogrammed";
}

// One fact: its line's name and text, and its JSON members (name: value,
// the value already in JSON).
struct Fact {
  std::string line_name;
  std::string line_text;
  std::vector<std::pair<std::string, std::string>> json;
};

std::string JsonString(std::string_view text) {
  return "\"" + std::string(text) + "\"";  // the facts' texts hold no quote or backslash
}
std::string JsonBool(bool value) {
  return value ? "true" : "false";
}

std::vector<Fact> Facts(const ChipBytes& chip) {
  std::vector<Fact> facts;
  const std::string signature =
      Hex(chip.signature[0], 2) + " " + Hex(chip.signature[1], 2) + " " + Hex(chip.signature[2], 2);
  const bool board_chip = IsBoardChip(chip);
  facts.push_back({"signature",
                   signature + (board_chip ? " (ATmega1284P, the board's chip)"
                                           : " (not the board's chip, an ATmega1284P)"),
                   {{"signature", JsonString(signature)}, {"board_chip", JsonBool(board_chip)}}});
  facts.push_back({"fuses",
                   "low " + Hex(chip.low, 2) + ", high " + Hex(chip.high, 2) + ", extended " +
                       Hex(chip.extended, 2),
                   {{"low_fuse", JsonString(Hex(chip.low, 2))},
                    {"high_fuse", JsonString(Hex(chip.high, 2))},
                    {"extended_fuse", JsonString(Hex(chip.extended, 2))}}});
  facts.push_back({"lock byte", Hex(chip.lock, 2), {{"lock_byte", JsonString(Hex(chip.lock, 2))}}});

  const ClockSource source = ClockSourceOf(chip.low);
  const std::string cksel = BitsText(chip.low & kCkselMask, 4);
  facts.push_back({"clock",
                   std::string(source.name) + " (CKSEL " + cksel + ")",
                   {{"clock_source", JsonString(source.name)},
                    {"cksel", JsonString(cksel)},
                    {"clock_hz", std::to_string(static_cast<long>(source.hz))}}});
  const bool ckdiv8 = Programmed(chip.low, kCkdiv8);
  const double cpu_hz = SelectedCpuClockHz(chip.low);
  facts.push_back({"CKDIV8",
                   std::string(ProgrammedText(ckdiv8)) +
                       (cpu_hz > 0 ? ", CPU clock " + ClockText(cpu_hz) : ", no CPU clock"),
                   {{"ckdiv8", JsonBool(ckdiv8)},
                    {"cpu_clock_hz", std::to_string(static_cast<long>(cpu_hz))}}});

  const unsigned bootsz = (chip.high >> 1) & 0x03;
  const int boot_words = kBootWords[bootsz];
  const std::string boot_start = Hex(static_cast<unsigned>(kFlashWords - boot_words), 4);
  facts.push_back({"boot size",
                   std::to_string(boot_words) + " words from word " + boot_start + " (BOOTSZ " +
                       BitsText(bootsz, 2) + ")",
                   {{"bootsz", JsonString(BitsText(bootsz, 2))},
                    {"boot_words", std::to_string(boot_words)},
                    {"boot_start", JsonString(boot_start)}}});
  const bool bootrst = Programmed(chip.high, kBootrst);
  const std::string vector = bootrst ? boot_start : "0x0000";
  facts.push_back({"reset vector",
                   "word " + vector + (bootrst ? ", the boot section" : ", the application") +
                       " (BOOTRST " + ProgrammedText(bootrst) + ")",
                   {{"bootrst", JsonBool(bootrst)}, {"reset_vector", JsonString(vector)}}});

  const bool spien = Programmed(chip.high, kSpien);
  facts.push_back({"SPIEN",
                   std::string(ProgrammedText(spien)) +
                       (spien ? ", serial programming enabled" : ", serial programming disabled"),
                   {{"spien", JsonBool(spien)}}});
  const bool jtagen = Programmed(chip.high, kJtagen);
  facts.push_back({"JTAGEN",
                   std::string(ProgrammedText(jtagen)) +
                       (jtagen ? ", JTAG on (port C pins 2-5 taken)" : ", JTAG off"),
                   {{"jtagen", JsonBool(jtagen)}}});
  const bool eesave = Programmed(chip.high, kEesave);
  facts.push_back(
      {"EESAVE",
       std::string(ProgrammedText(eesave)) +
           (eesave ? ", chip erase keeps the EEPROM" : ", chip erase clears the EEPROM"),
       {{"eesave", JsonBool(eesave)}}});

  const BrownOut brown_out = BrownOutOf(chip.extended);
  const std::string bodlevel = BitsText(chip.extended & 0x07, 3);
  facts.push_back(
      {"brown-out",
       std::string(brown_out.text) + " (BODLEVEL " + bodlevel + ")",
       {{"bodlevel", JsonString(bodlevel)}, {"brown_out", JsonString(brown_out.json)}}});

  const int mode = LockMode(chip.lock);
  const std::string lb = BitsText(chip.lock & 0x03, 2);
  facts.push_back({"lock mode",
                   (mode != 0 ? std::to_string(mode) + ", " : std::string()) + LockModeText(mode) +
                       " (LB " + lb + ")",
                   {{"lock_mode", std::to_string(mode)}, {"lb", JsonString(lb)}}});
  return facts;
}

}  // namespace

bool BodLevelReserved(std::uint8_t extended) {
  return (extended & 0x07) < 0x04;
}

bool IsBoardChip(const ChipBytes& chip) {
  return chip.signature == kBoardSignature;
}

std::string ClockSourceName(std::uint8_t low_fuse) {
  return ClockSourceOf(low_fuse).name;
}

double SelectedCpuClockHz(std::uint8_t low_fuse) {
  const double hz = ClockSourceOf(low_fuse).hz;
  return Programmed(low_fuse, kCkdiv8) ? hz / kCkdiv8Divisor : hz;
}

int LockMode(std::uint8_t lock) {
  switch (lock & 0x03) {
    case 0x3:
      return 1;
    case 0x2:
      return 2;
    case 0x0:
      return 3;
  }
  return 0;
}

std::string ChipFactLines(const ChipBytes& chip) {
  std::string text;
  for (const Fact& fact : Facts(chip)) text += fact.line_name + ": " + fact.line_text + "\n";
  return text;
}

std::string ChipFactsJson(const ChipBytes& chip) {
  std::string text = "{";
  for (const Fact& fact : Facts(chip)) {
    for (const auto& [name, value] : fact.json) {
      if (text.size() > 1) text += ", ";
      text += JsonString(name) + ": " + value;
    }
  }
  return text + "}";
}

std::string ClockText(double hz) {
  char text[32];
  if (hz >= 1e6) {
    std::snprintf(text, sizeof text, "%g MHz", hz / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%g kHz", hz / 1e3);
  }
  return text;
}

std::string BitsText(unsigned value, int count) {
  std::string text;
  for (int i = count - 1; i >= 0; --i) text += ((value >> i) & 1) != 0 ? '1' : '0';
  return text;
}

}  // namespace pelorin::isp
