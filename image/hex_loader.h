// The flash image and the Intel HEX loader with its listing.
//
// Owns FlashImage (the 128 KiB the upload programs) and ImageTop (the highest
// address the last load stored). The upload command calls LoadHexFile; the
// command line calls ReadHexFile with a path it was given. A load that opens
// its file replaces the image, ImageTop and the listing; a broken file is
// reported once, through the error-box seam, naming the file, the line and
// what is wrong. The loader never stores a byte outside the image and never
// touches the target.
#ifndef PELORIN_IMAGE_HEX_LOADER_H_
#define PELORIN_IMAGE_HEX_LOADER_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "seams/line_view.h"

namespace pelorin::image {

inline constexpr std::uint32_t kFlashImageSize = 131072;  // ATmega1284P: 128 KiB of flash
inline constexpr const char* kHexFilePattern = "*.hex";   // what the file choice starts from

// A listing that holds more than this many lines is emptied before the next
// record line, which then becomes its first line.
inline constexpr int kListingResetLines = 260;
// A record's bytes from this one on go to its continuation line.
inline constexpr std::size_t kListingBytesPerLine = 16;
// A data record of at least this many bytes, all 0xFF, is skipped (neither
// stored nor listed): the image holds 0xFF there already.
inline constexpr std::size_t kBlankRecordMinBytes = 16;

// All 0x00 at program start; 0xFF wherever the last load stored nothing.
extern std::array<std::uint8_t, kFlashImageSize> FlashImage;
// 0 at program start and after a load that stored nothing (or only at 0).
extern std::uint32_t ImageTop;
// Why the last load gave kNotRead: the system's text for the failed open or
// read, empty when no file was chosen.
extern std::string NotReadReason;

// True for a name that ends in ".bin", in any case (".BIN", ".Bin"): a raw
// image, byte k at address k, as `pelorin-cli read` writes one.
bool IsRawImageName(std::string_view path);

// What ReadHexFile takes a file to be: Intel HEX (the window's, at start);
// a raw image (byte k at address k, at most kFlashImageSize bytes, as
// `pelorin-cli read` writes it); or raw for a name IsRawImageName accepts,
// HEX for any other (the command line's default). A raw image lists nothing
// and sets ImageTop to its highest byte that is not 0xFF.
enum class ImageFormat { kHex, kRaw, kByName };
extern ImageFormat LoadFormat;

// Puts FlashImage, ImageTop and LoadFormat back to their start values.
void ResetHexLoader();

enum class LoadOutcome {
  kRead,     // read up to a record of count 0
  kNotRead,  // no file chosen, or it cannot be read: image, ImageTop and listing unchanged
  // The error box was shown: for a broken file the bytes before the broken
  // line stay stored; a path that is no regular file, or a file too large to
  // be a HEX file of this flash, changes nothing.
  kBroken,
};

// No Intel HEX file for 128 KiB of flash comes near this (one data byte per
// record, CR LF, takes under 2 MiB); a larger file is refused unread.
inline constexpr std::size_t kMaxHexFileBytes = 4u << 20;

// Asks for a file (pattern kHexFilePattern) through the file-choice seam and
// reads it as ReadHexFile does.
LoadOutcome LoadHexFile(seams::LineView& listing);

// Reads the regular file at `path` whole, up to kMaxHexFileBytes, then loads
// it as LoadHexText does. A file that cannot be opened or read gives kNotRead
// and changes nothing, with the system's reason ("Permission denied") in
// NotReadReason. Anything but a regular file ("'X' is not a
// regular file") and a larger file ("'X' is too large ...") show their box,
// give kBroken and change nothing; nothing of them is read, so a FIFO, a
// terminal or /dev/zero never holds the caller up.
LoadOutcome ReadHexFile(const std::string& path, seams::LineView& listing);
// The same for the image alone: no listing is built.
LoadOutcome ReadHexFile(const std::string& path);

// Loads the text of an opened file named `file_name`: ImageTop := 0, the
// listing emptied, the image filled with 0xFF, then every record stored and
// listed up to the first record of count 0.
LoadOutcome LoadHexText(std::string_view text, std::string_view file_name,
                        seams::LineView& listing);

}  // namespace pelorin::image

#endif  // PELORIN_IMAGE_HEX_LOADER_H_
