#include "image/eeprom_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "image/file_name.h"
#include "image/hex_loader.h"
#include "image/hex_record.h"
#include "image/output_file.h"
#include "seams/error_box.h"

namespace pelorin::image {
namespace {

std::string Address(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

bool Broken(std::string_view file_name, int line, const std::string& what) {
  seams::ShowErrorBox(std::string(file_name) + ", line " + std::to_string(line) + ": " + what);
  return false;
}

}  // namespace

bool IsRawEepromName(std::string_view path) {
  return IsRawImageName(path);
}

bool ParseEepromHex(std::string_view text, std::string_view file_name, EepromImage* image,
                    EepromHeld* held) {
  image->fill(0xFF);
  if (held != nullptr) held->fill(false);
  std::uint32_t base = 0;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    const ParsedRecord parsed = ParseHexRecord(line);
    if (!parsed.error.empty()) return Broken(file_name, number, parsed.error);
    const HexRecord& record = parsed.record;
    if (record.type == kEndRecord) return true;
    if (record.type == kSegmentAddressRecord && record.count > 0) {
      base = std::uint32_t{record.value()} * 16;
    }
    if (record.type == kLinearAddressRecord && record.count > 0) {
      base = std::uint32_t{record.value()} << 16;
    }
    if (record.type != kDataRecord || record.count == 0) continue;
    const std::uint64_t first = std::uint64_t{base} + record.address;
    if (first + record.count > kEepromImageSize) {
      return Broken(file_name, number,
                    "data at " + Address(first, 5) + " to " + Address(first + record.count - 1, 5) +
                        " lies outside the EEPROM (0x000 to " + Address(kEepromImageSize - 1, 3) +
                        ")");
    }
    const auto bytes = record.bytes();
    std::copy(bytes.begin(), bytes.end(), image->begin() + static_cast<std::ptrdiff_t>(first));
    if (held != nullptr) {
      std::fill_n(held->begin() + static_cast<std::ptrdiff_t>(first), bytes.size(), true);
    }
  }
  return Broken(file_name, number, "the file ends without an end record (:00000001FF)");
}

std::string EepromHexText(const EepromImage& image) {
  return IntelHexText(image);
}

EepromFileOutcome ReadEepromFile(const std::string& path, EepromImage* image, std::string* reason,
                                 EepromHeld* held) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(FileName(path), error);
  if (error || !std::filesystem::exists(status)) {
    *reason = std::strerror(error ? error.value() : ENOENT);
    return EepromFileOutcome::kNotRead;
  }
  // Nothing but a regular file is read: a FIFO or a device never holds the
  // command up.
  if (!std::filesystem::is_regular_file(status)) {
    seams::ShowErrorBox("'" + path + "' is not a regular file");
    return EepromFileOutcome::kBroken;
  }
  const bool raw = IsRawEepromName(path);
  const auto size = static_cast<std::size_t>(std::filesystem::file_size(FileName(path), error));
  if (size > (raw ? kEepromImageSize : kMaxEepromFileBytes)) {
    seams::ShowErrorBox("'" + path + "' is too large for the EEPROM (" + std::to_string(size) +
                        " bytes; it holds " + std::to_string(kEepromImageSize) + ")");
    return EepromFileOutcome::kBroken;
  }
  std::ifstream in(FileName(path), std::ios::binary);
  if (!in) {
    *reason = std::strerror(errno);
    return EepromFileOutcome::kNotRead;
  }
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *reason = std::strerror(errno);
    return EepromFileOutcome::kNotRead;
  }
  if (raw) {
    if (data.size() > kEepromImageSize) {
      seams::ShowErrorBox("'" + path + "' is too large for the EEPROM (" +
                          std::to_string(data.size()) + " bytes; it holds " +
                          std::to_string(kEepromImageSize) + ")");
      return EepromFileOutcome::kBroken;
    }
    image->fill(0xFF);
    std::copy(data.begin(), data.end(), image->begin());
    if (held != nullptr) {
      held->fill(false);
      std::fill_n(held->begin(), data.size(), true);
    }
    return EepromFileOutcome::kRead;
  }
  return ParseEepromHex(data, path, image, held) ? EepromFileOutcome::kRead
                                                 : EepromFileOutcome::kBroken;
}

std::string EepromFileBytes(std::string_view path, const EepromImage& image) {
  return IsRawEepromName(path) ? std::string(image.begin(), image.end()) : EepromHexText(image);
}

bool WriteEepromFile(const std::string& path, const EepromImage& image, std::string* reason) {
  return WriteFileWhole(FileName(path), EepromFileBytes(path, image), reason);
}

}  // namespace pelorin::image
