#include "image/hex_loader.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "image/hex_record.h"
#include "image/text_lines.h"
#include "seams/error_box.h"
#include "seams/file_choice.h"

namespace pelorin::image {

std::array<std::uint8_t, kFlashImageSize> FlashImage{};
std::uint32_t ImageTop = 0;

namespace {

constexpr std::uint32_t kBankSize = 0x10000;
// Characters of a continuation line before its first " XX".
constexpr std::string_view kContinuationIndent = "     ";

// `text` followed by " XX" for each byte: one space and its two digits.
std::string WithPairs(std::string text, std::span<const std::uint8_t> bytes) {
  std::size_t at = text.size();
  text.resize(at + 3 * bytes.size());
  for (std::uint8_t b : bytes) {
    text[at] = ' ';
    WriteHexPair(&text[at + 1], b);
    at += 3;
  }
  return text;
}

// Four hex digits below 64 KiB; above, the bank (address div 65,536) comes
// first as a pair of its own: "010100" for 0x10100.
std::string AddressText(std::uint32_t address) {
  std::string text;
  for (std::uint32_t upper = address / kBankSize; upper > 0; upper >>= 8) {
    text.insert(0, ByteToHexPair(static_cast<std::uint8_t>(upper)));
  }
  text += ByteToHexPair(static_cast<std::uint8_t>(address >> 8));
  text += ByteToHexPair(static_cast<std::uint8_t>(address));
  return text;
}

std::string HexAddress(std::uint64_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%05llX", static_cast<unsigned long long>(address));
  return text;
}

bool IsBlank(const HexRecord& record) {
  const auto bytes = record.bytes();
  return bytes.size() >= kBlankRecordMinBytes &&
         std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

class Loader {
 public:
  Loader(std::string_view file_name, seams::LineView& listing)
      : file_name_(file_name), listing_(listing) {}

  LoadOutcome Run(std::string_view text) {
    ImageTop = 0;
    listing_.Clear();
    FlashImage.fill(0xFF);
    TextLines lines(text);
    for (;;) {
      const std::string_view line = lines.Next();
      if (lines.past_end()) {
        return Broken(lines.number(), "the file ends without an end record (a record of count 0)");
      }
      const ParsedRecord parsed = ParseHexRecord(line);
      if (!parsed.error.empty()) return Broken(lines.number(), parsed.error);
      const HexRecord& record = parsed.record;
      if (record.count > 0) {
        if (record.type == kSegmentAddressRecord) base_ = std::uint32_t{record.value()} * 16;
        if (record.type == kLinearAddressRecord) base_ = std::uint32_t{record.value()} << 16;
      }
      if (record.type == kDataRecord) {
        std::string error = StoreData(record);
        if (!error.empty()) return Broken(lines.number(), error);
      }
      if (record.count == 0) return LoadOutcome::kRead;
    }
  }

 private:
  LoadOutcome Broken(int line_number, const std::string& what) {
    seams::ShowErrorBox(std::string(file_name_) + ", line " + std::to_string(line_number) + ": " +
                        what);
    return LoadOutcome::kBroken;
  }

  // Stores and lists one data record; an error text when its data would
  // leave the image (then nothing of it is stored).
  std::string StoreData(const HexRecord& record) {
    const std::uint64_t first = std::uint64_t{base_} + record.address;
    if (record.count > 0 && first + record.count > kFlashImageSize) {
      return "data at " + HexAddress(first) + " to " + HexAddress(first + record.count - 1) +
             " lies outside the flash (0x00000 to " + HexAddress(kFlashImageSize - 1) + ")";
    }
    if (IsBlank(record)) return {};

    const auto address = static_cast<std::uint32_t>(first);
    const auto bytes = record.bytes();
    std::copy(bytes.begin(), bytes.end(), FlashImage.begin() + address);
    if (!bytes.empty()) ImageTop = std::max(ImageTop, address + record.count - 1u);

    const std::size_t on_first_line = std::min(bytes.size(), kListingBytesPerLine);
    StartRecordLine(WithPairs(AddressText(address) + ' ', bytes.first(on_first_line)));
    if (bytes.size() > on_first_line) {
      listing_.AppendLine(
          WithPairs(std::string(kContinuationIndent), bytes.subspan(on_first_line)));
    }
    return {};
  }

  // The first record line has an empty line above it; a later one empties a
  // full listing first.
  void StartRecordLine(std::string line) {
    if (first_record_line_) {
      listing_.AppendLine("");
      first_record_line_ = false;
    } else if (listing_.Count() > kListingResetLines) {
      listing_.Clear();
    }
    listing_.AppendLine(std::move(line));
  }

  std::string_view file_name_;
  seams::LineView& listing_;
  std::uint32_t base_ = 0;  // from the last extended address record
  bool first_record_line_ = true;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

LoadOutcome LoadHexText(std::string_view text, std::string_view file_name,
                        seams::LineView& listing) {
  return Loader(file_name, listing).Run(text);
}

LoadOutcome ReadHexFile(const std::string& path, seams::LineView& listing) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return LoadOutcome::kNotRead;
  // A regular file is read straight into text of its size; whatever a pipe
  // or a growing file holds beyond that follows in chunks.
  std::error_code no_size;
  const std::uintmax_t size = std::filesystem::file_size(path, no_size);
  std::string text(no_size ? 0 : static_cast<std::size_t>(size), '\0');
  text.resize(std::fread(text.data(), 1, text.size(), file.get()));
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) text.append(chunk, n);
  if (std::ferror(file.get())) return LoadOutcome::kNotRead;  // a folder, or a read failure
  return LoadHexText(text, path, listing);
}

LoadOutcome LoadHexFile(seams::LineView& listing) {
  const std::optional<std::string> path = seams::ChooseFile(kHexFilePattern);
  if (!path) return LoadOutcome::kNotRead;
  return ReadHexFile(*path, listing);
}

}  // namespace pelorin::image
