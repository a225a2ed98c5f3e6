#include "image/hex_loader.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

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

void AppendPair(std::string& line, std::uint8_t value) {
  line += ' ';
  line += ByteToHexPair(value);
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
    std::string line = AddressText(address);
    line += ' ';
    std::string continuation;
    const auto bytes = record.bytes();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      FlashImage[address + i] = bytes[i];
      if (i < kListingBytesPerLine) {
        AppendPair(line, bytes[i]);
      } else {
        if (i == kListingBytesPerLine) continuation = kContinuationIndent;
        AppendPair(continuation, bytes[i]);
      }
    }
    if (!bytes.empty()) ImageTop = std::max(ImageTop, address + record.count - 1u);
    StartRecordLine(line);
    if (bytes.size() > kListingBytesPerLine) listing_.AppendLine(continuation);
    return {};
  }

  // The first record line has an empty line above it; a later one empties a
  // full listing first.
  void StartRecordLine(const std::string& line) {
    if (first_record_line_) {
      listing_.AppendLine("");
      first_record_line_ = false;
    } else if (listing_.Count() > kListingResetLines) {
      listing_.Clear();
    }
    listing_.AppendLine(line);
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
  std::string text;
  char chunk[65536];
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
