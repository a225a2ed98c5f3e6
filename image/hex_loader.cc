#include "image/hex_loader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "image/hex_record.h"
#include "image/read_only_file.h"
#include "image/text_lines.h"
#include "seams/error_box.h"
#include "seams/file_choice.h"

namespace pelorin::image {

// The module's state at its start values; ResetHexLoader() restores them.
std::array<std::uint8_t, kFlashImageSize> FlashImage{};
std::uint32_t ImageTop = 0;
std::string NotReadReason;
ImageFormat LoadFormat = ImageFormat::kHex;

bool IsRawImageName(std::string_view path) {
  constexpr std::string_view kRawExtension = ".bin";
  if (path.size() <= kRawExtension.size()) return false;
  const std::string_view end = path.substr(path.size() - kRawExtension.size());
  for (std::size_t i = 0; i < end.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(end[i])) != kRawExtension[i]) return false;
  }
  return true;
}

void ResetHexLoader() {
  FlashImage.fill(0);
  ImageTop = 0;
  NotReadReason.clear();
  LoadFormat = ImageFormat::kHex;
}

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

// The listing is built once the load ends: the records it would list are
// counted as they are stored, and only those after its last start-over are
// kept (their lines of text) and formatted then, so a load formats at most
// kListingResetLines + 2 lines however long its file is, and none without a
// listing.
class Loader {
 public:
  Loader(std::string_view file_name, seams::LineView* listing)
      : file_name_(file_name), listing_(listing) {}

  LoadOutcome Run(std::string_view text) {
    ImageTop = 0;
    if (listing_ != nullptr) listing_->Clear();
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
        std::string error = StoreData(record, line);
        if (!error.empty()) return Broken(lines.number(), error);
      }
      if (record.count == 0) {
        WriteListing();
        return LoadOutcome::kRead;
      }
    }
  }

 private:
  // A stored record the listing shows: where it went, and its line.
  struct Listed {
    std::uint32_t address;
    std::string_view line;
  };

  // The listing stands as far as the broken line when the box reports it.
  LoadOutcome Broken(int line_number, const std::string& what) {
    WriteListing();
    seams::ShowErrorBox(std::string(file_name_) + ", line " + std::to_string(line_number) + ": " +
                        what);
    return LoadOutcome::kBroken;
  }

  // Stores one data record and counts it for the listing; an error text when
  // its data would leave the image (then nothing of it is stored).
  std::string StoreData(const HexRecord& record, std::string_view line) {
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
    if (listing_ != nullptr) Count(address, line, bytes.size() > kListingBytesPerLine ? 2 : 1);
    return {};
  }

  // The first record line has an empty line above it; a later one empties a
  // full listing first.
  void Count(std::uint32_t address, std::string_view line, int record_lines) {
    if (listed_lines_ == 0) {
      listed_lines_ = 1;
    } else if (listed_lines_ > kListingResetLines) {
      listed_lines_ = 0;
      kept_.clear();
      started_over_ = true;
    }
    listed_lines_ += record_lines;
    kept_.push_back({address, line});
  }

  void WriteListing() {
    if (listing_ == nullptr || kept_.empty()) return;
    if (!started_over_) listing_->AppendLine("");
    for (const Listed& listed : kept_) {
      // Sound and stored already: parsed again only to be listed.
      const ParsedRecord parsed = ParseHexRecord(listed.line);
      const auto bytes = parsed.record.bytes();
      const std::size_t on_first_line = std::min(bytes.size(), kListingBytesPerLine);
      listing_->AppendLine(
          WithPairs(AddressText(listed.address) + ' ', bytes.first(on_first_line)));
      if (bytes.size() > on_first_line) {
        listing_->AppendLine(
            WithPairs(std::string(kContinuationIndent), bytes.subspan(on_first_line)));
      }
    }
  }

  std::string_view file_name_;
  seams::LineView* listing_;  // null: no listing is built
  std::uint32_t base_ = 0;    // from the last extended address record
  int listed_lines_ = 0;      // lines the listing holds so far
  bool started_over_ = false;
  std::vector<Listed> kept_;  // the records listed since the last start-over
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

LoadOutcome NotRead() {
  NotReadReason = std::strerror(errno);
  return LoadOutcome::kNotRead;
}

LoadOutcome Refused(const std::string& path, const std::string& why) {
  seams::ShowErrorBox("'" + path + "' " + why);
  return LoadOutcome::kBroken;
}

}  // namespace

LoadOutcome LoadHexText(std::string_view text, std::string_view file_name,
                        seams::LineView& listing) {
  return Loader(file_name, &listing).Run(text);
}

namespace {

LoadOutcome ReadHexFileInto(const std::string& path, seams::LineView* listing) {
  NotReadReason.clear();
  // The type is checked on what was opened, so the path cannot change under
  // the check.
  const Descriptor file(OpenReadOnly(path));
  if (file.get() < 0) return NotRead();
  struct stat status = {};
  if (::fstat(file.get(), &status) != 0) return NotRead();
  if (!S_ISREG(status.st_mode)) return Refused(path, "is not a regular file");

  const bool raw = LoadFormat == ImageFormat::kRaw ||
                   (LoadFormat == ImageFormat::kByName && IsRawImageName(path));
  const std::size_t most = raw ? kFlashImageSize : kMaxHexFileBytes;
  const std::string too_large =
      raw ? "is larger than the " + std::to_string(kFlashImageSize) + " bytes of the flash"
          : "is too large for an Intel HEX file of " + std::to_string(kFlashImageSize / 1024) +
                " KiB of flash (over " + std::to_string(kMaxHexFileBytes >> 20) + " MiB)";
  if (static_cast<std::uintmax_t>(status.st_size) > most) return Refused(path, too_large);
  // The size is a hint only: a file can grow while it is read.
  std::string text;
  text.reserve(static_cast<std::size_t>(status.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return NotRead();
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > most) return Refused(path, too_large);
  }
  if (!raw) return Loader(path, listing).Run(text);
  // Byte k at address k, 0xFF past the file's end; no records, no listing.
  if (listing != nullptr) listing->Clear();
  FlashImage.fill(0xFF);
  std::copy(text.begin(), text.end(), FlashImage.begin());
  const std::size_t last = text.find_last_not_of('\xFF');
  ImageTop = last == std::string::npos ? 0 : static_cast<std::uint32_t>(last);
  return LoadOutcome::kRead;
}

}  // namespace

LoadOutcome ReadHexFile(const std::string& path, seams::LineView& listing) {
  return ReadHexFileInto(path, &listing);
}

LoadOutcome ReadHexFile(const std::string& path) {
  return ReadHexFileInto(path, nullptr);
}

LoadOutcome LoadHexFile(seams::LineView& listing) {
  NotReadReason.clear();
  const std::optional<std::string> path = seams::ChooseFile(kHexFilePattern);
  if (!path) return LoadOutcome::kNotRead;
  return ReadHexFile(*path, listing);
}

}  // namespace pelorin::image
