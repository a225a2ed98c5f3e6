// Intel HEX records: the hex-pair conversions, taking one record line
// apart, and the text of a whole file.
//
// Pure functions over bytes and text; the loader (hex_loader.h) calls them
// for every line, the listing uses ByteToHexPair, every HEX file the tool
// writes (the flash read back, the EEPROM) is IntelHexText's. Owns no state and reports
// nothing itself: a record that is not sound comes back with the reason.
#ifndef PELORIN_IMAGE_HEX_RECORD_H_
#define PELORIN_IMAGE_HEX_RECORD_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pelorin::image {

// Record types the loader acts on; every other type is read for its count only.
inline constexpr std::uint8_t kDataRecord = 0;
inline constexpr std::uint8_t kEndRecord = 1;
inline constexpr std::uint8_t kSegmentAddressRecord = 2;  // base = value × 16
inline constexpr std::uint8_t kLinearAddressRecord = 4;   // base = value × 65,536

// ':', count, address, type and checksum: a record line holds at least this
// many characters, and two more per data byte.
inline constexpr std::size_t kRecordFrameChars = 11;

// "0"-"9", "A"-"F" and "a"-"f".
bool IsHexDigit(char c);

// The byte written by the first two characters of `text` ("0C" gives 12, "ff"
// gives 255). A missing second character counts as code 0; other characters
// that are no hex digits are converted without complaint (code - 48, less 7
// more when that exceeds 9, all modulo 256), so check with IsHexDigit first.
std::uint8_t HexPairToByte(std::string_view text);

// Two upper-case hex digits: 0 gives "00", 12 gives "0C", 255 gives "FF".
std::string ByteToHexPair(std::uint8_t value);
// The same two digits written to out[0] and out[1].
void WriteHexPair(char* out, std::uint8_t value);

// `bytes` from address 0 as Intel HEX, as avr-objcopy writes a binary:
// records of kHexTextRecordBytes data bytes, an extended segment address
// record (type 02) at each 64 KiB, the end record, CR LF line ends.
inline constexpr std::size_t kHexTextRecordBytes = 16;
std::string IntelHexText(std::span<const std::uint8_t> bytes);

struct HexRecord {
  std::uint8_t count = 0;
  std::uint16_t address = 0;
  std::uint8_t type = 0;
  std::array<std::uint8_t, 255> data{};

  std::span<const std::uint8_t> bytes() const { return {data.data(), count}; }
  // The 16-bit value of an extended address record (its first two data bytes).
  std::uint16_t value() const { return static_cast<std::uint16_t>(data[0] << 8 | data[1]); }
};

struct ParsedRecord {
  HexRecord record;
  std::string error;  // empty for a sound record, else what is wrong with the line
};

// Takes a record line apart (without its line end). Sound means: it starts
// with ':', its characters up to the checksum are hex digits, the line holds
// every data byte its count announces and the checksum, the checksum makes
// the record's bytes sum to 0 modulo 256, and an extended address record with
// data holds its two value bytes. Characters after the checksum are ignored.
ParsedRecord ParseHexRecord(std::string_view line);

}  // namespace pelorin::image

#endif  // PELORIN_IMAGE_HEX_RECORD_H_
