// The chip's EEPROM: reading it, writing it page by page and comparing it
// with an image.
//
// Owns the EEPROM instructions, its page size and write time (data sheet
// 8272E, "Serial Programming Instruction Set", "No. of Words in a Page and
// No. of Pages in the EEPROM", tWD_EEPROM in "Typical Wait Delay Before
// Writing the Next Flash or EEPROM Location") and the EEPROM sessions: entry
// and the chip's bytes as the read-back reads them (isp/readback.h), the
// reads in synchronous bursts at the rate the low fuse allows, the pages in
// one adapter open with the fast upload's two-state clocking and a fixed
// wait of tWD_EEPROM after each (isp/fast_upload.h), the release as the
// read-back releases. Follows the command rules of usb/d2xx_unit.h: the
// first failed burst ends a session with one box, a stop request ends it
// before its next page or burst, the release is attempted in every case the
// adapter was reached.
//
// Serial programming erases every EEPROM byte it writes, so a page of 0xFF
// needs writing unless the chip's page already reads 0xFF: the write reads
// those pages first and skips the ones that are erased.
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
// The 8 loads and the page write of page `page` of `image`.
std::vector<IspInstruction> EepromPageInstructions(const image::EepromImage& image, int page);
// The pages `image` holds only 0xFF in.
std::vector<int> BlankEepromPages(const image::EepromImage& image);

using EepromProgress = std::function<void(int done, int total)>;

struct EepromOutcome {
  ReadStatus status = ReadStatus::kOk;
  ChipBytes chip;
  std::uint32_t read_rate = 0;
  std::uint32_t write_rate = 0;  // 0 when nothing was written
  int pages_written = 0;
  int pages_skipped = 0;                    // all 0xFF in the image and on the chip
  bool verified = false;                    // a comparison was made; its result in differences
  std::vector<PageDifference> differences;  // one per differing page
};

// One line for a failure, without a line end, as ReadStatusText but for the
// EEPROM (a lock forbids reading it in mode 3, writing it in modes 2 and 3);
// empty for kOk.
std::string EepromStatusText(const EepromOutcome& outcome, bool writing);
// "verify ok", or one line per differing page ("0x010: expected 0x0C, read
// 0xFF"), at most kListedDifferences, then "verify failed: N of 512 pages
// differ"; each line ends in '\n'.
std::string EepromVerifyReport(const EepromOutcome& outcome);

// `eeprom read`: the whole EEPROM into `image`.
EepromOutcome ReadEeprom(image::EepromImage* image, const EepromProgress& progress = {});
// `eeprom verify`: the whole EEPROM compared with `image`.
EepromOutcome VerifyEeprom(const image::EepromImage& image, const EepromProgress& progress = {});
// `eeprom write`: every page of `image` that needs it, then with `verify`
// the whole EEPROM read back and compared, in the same session. The
// progress counts the pages written, then from 0 again the 512 read back.
EepromOutcome WriteEeprom(const image::EepromImage& image, bool verify,
                          const EepromProgress& progress = {});

}  // namespace pelorin::isp

#endif  // PELORIN_ISP_EEPROM_H_
