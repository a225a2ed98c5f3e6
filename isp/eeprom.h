// The chip's EEPROM: reading it, writing it page by page and comparing it
// with an image.
//
// Owns the EEPROM instructions, its page size and write time (data sheet
// 8272E, "Serial Programming Instruction Set", "No. of Words in a Page and
// No. of Pages in the EEPROM", tWD_EEPROM in "Typical Wait Delay Before
// Writing the Next Flash or EEPROM Location") and the EEPROM sessions, each
// one adapter open (isp/chip_session.h): entry and the chip's bytes as the
// read-back reads them (isp/readback.h), the adapter's pace measured at
// most once, where it pays (isp/adapter_pace.h, PhaseRate), the reads in synchronous bursts at the
// rate the low fuse allows, each page written with the fast upload's two-state clocking and
// confirmed by Poll RDY/BSY once tWD_EEPROM has passed (a page that does not end within the bound
// fails the write, named), the release as the read-back releases. Follows the command rules of
// usb/d2xx_unit.h: the first failed burst ends a session with one box, a stop request ends it
// before its next page or burst (the page in progress waited out), the
// release is attempted in every case the adapter was reached.
//
// A write changes only the bytes its file holds (image/eeprom_file.h): the
// data sheet's page load alters only the byte locations loaded, so each page
// the file touches is loaded with the file's bytes alone and the others keep
// what the chip holds. Serial programming erases every byte it writes, so a
// page whose held bytes are all 0xFF needs writing unless the chip already
// reads 0xFF there: those pages are read first and skipped when erased.
#ifndef PELORIN_ISP_EEPROM_H_
#define PELORIN_ISP_EEPROM_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/eeprom_file.h"
#include "isp/chip_facts.h"
#include "isp/readback.h"

namespace pelorin::isp {

inline constexpr int kEepromPageBytes = 8;
inline constexpr int kEepromPages = static_cast<int>(image::kEepromImageSize) / kEepromPageBytes;
inline constexpr double kEepromWriteMs = 3.6;  // tWD_EEPROM

// Read EEPROM Memory: 0xA0, address bits 11..8, bits 7..0, data out.
// Load EEPROM Memory Page: 0xC1, 0x00, the byte's index in the page, data.
// Write EEPROM Memory Page: 0xC2, address bits 11..8, bits 7..3 (the page),
// 0x00.
inline constexpr std::uint8_t kReadEeprom = 0xA0;
inline constexpr std::uint8_t kLoadEepromPage = 0xC1;
inline constexpr std::uint8_t kWriteEepromPage = 0xC2;

IspInstruction ReadEepromByte(std::uint32_t address);
// Every byte held: a whole image.
image::EepromHeld AllEepromBytes();
// The loads of the bytes of page `page` that `held` marks, then the page
// write.
std::vector<IspInstruction> EepromPageInstructions(const image::EepromImage& image,
                                                   const image::EepromHeld& held, int page);

using EepromProgress = std::function<void(int done, int total)>;

struct EepromOutcome {
  ReadStatus status = ReadStatus::kOk;
  ChipBytes chip;
  std::uint32_t read_rate = 0;
  std::uint32_t write_rate = 0;  // 0 when nothing was written
  int pages_written = 0;         // sent whole and waited out, and not still busy when asked
  int pages_to_write = 0;        // of the write, once known
  int pages_skipped = 0;         // all 0xFF in the file and on the chip
  int pages_not_in_file = 0;     // no byte held: left as the chip holds them
  int busy_page = -1;            // kStillBusy: the page that did not end its write
  bool verified = false;         // a comparison was made; its result in differences
  std::vector<PageDifference> differences;  // one per differing page
};

// One line for a failure, without a line end, as ReadStatusText but for the
// EEPROM (a lock forbids reading it in mode 3, writing it in modes 2 and 3);
// empty for kOk.
std::string EepromStatusText(const EepromOutcome& outcome, bool writing);

// `eeprom read`: the whole EEPROM into `image`.
EepromOutcome ReadEeprom(image::EepromImage* image, const EepromProgress& progress = {});
// `eeprom verify`: the bytes `held` marks compared with `image`.
EepromOutcome VerifyEeprom(const image::EepromImage& image, const image::EepromHeld& held,
                           const EepromProgress& progress = {});
// `eeprom write`: the bytes `held` marks, in every page that needs it, then
// with `verify` those pages read back and compared, in the same session.
// The progress counts the pages written, then from 0 again those read back.
EepromOutcome WriteEeprom(const image::EepromImage& image, const image::EepromHeld& held,
                          bool verify, const EepromProgress& progress = {});

}  // namespace pelorin::isp

#endif  // PELORIN_ISP_EEPROM_H_
