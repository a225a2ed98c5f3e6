// EEPROM files: the 4 KiB of the chip's EEPROM as Intel HEX, as avr-objcopy
// writes a program's .eeprom section (addresses from 0), or raw.
//
// Owns the file forms only: an EEPROM image is a plain array its callers
// keep. A name ending in ".bin" (any case) is raw (at most 4,096 bytes from
// address 0); any other name is Intel HEX (data, end, segment and linear
// address records), whose data must lie at 0x000 to 0xFFF. The image is 0xFF where
// the file holds nothing, and the reader says which bytes it holds, so that
// a write can leave the others as the chip holds them. A broken or
// refused file is reported once through the error-box seam, naming the file
// and, for HEX, the line, as the flash loader does. Never touches the target.
#ifndef PELORIN_IMAGE_EEPROM_FILE_H_
#define PELORIN_IMAGE_EEPROM_FILE_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelorin::image {

inline constexpr std::uint32_t kEepromImageSize = 4096;  // ATmega1284P: 4 KiB of EEPROM
using EepromImage = std::array<std::uint8_t, kEepromImageSize>;
// Which bytes of an image a file holds: a HEX file its data records' bytes,
// a raw file its first bytes up to its length.
using EepromHeld = std::array<bool, kEepromImageSize>;

// No EEPROM HEX file comes near this; a larger file is refused unread.
inline constexpr std::size_t kMaxEepromFileBytes = 1u << 20;

bool IsRawEepromName(std::string_view path);

// The image in `text`, read as a file named `file_name`: erased (0xFF) where
// the file holds nothing, and in `held` (if given) the bytes it holds. False
// after the file's error box.
bool ParseEepromHex(std::string_view text, std::string_view file_name, EepromImage* image,
                    EepromHeld* held = nullptr);
// The whole image as Intel HEX (image::IntelHexText): 16 bytes a record from
// address 0, CR LF line ends, then the end record.
std::string EepromHexText(const EepromImage& image);

enum class EepromFileOutcome {
  kRead,
  kNotRead,  // cannot be opened or read: the system's reason in `*reason`
  kBroken,   // its box has been shown
};
// Reads `path` (raw or HEX by its name) into `image`, and into `held` (if
// given) the bytes the file holds.
EepromFileOutcome ReadEepromFile(const std::string& path, EepromImage* image, std::string* reason,
                                 EepromHeld* held = nullptr);
// The file's bytes for `image`: raw or HEX by the name `path`.
std::string EepromFileBytes(std::string_view path, const EepromImage& image);
// Writes `image` to `path` (raw or HEX by its name) through the one file
// writer (image/output_file.h); false with the system's reason.
bool WriteEepromFile(const std::string& path, const EepromImage& image, std::string* reason);

}  // namespace pelorin::image

#endif  // PELORIN_IMAGE_EEPROM_FILE_H_
