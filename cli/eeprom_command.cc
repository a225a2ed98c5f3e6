// `pelorin-cli eeprom read|write|verify FILE`: the chip's 4 KiB of EEPROM
// from and to an Intel HEX file (as avr-objcopy writes a .eeprom section) or
// a raw .bin file.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "cli/chip_commands.h"
#include "image/eeprom_file.h"
#include "isp/eeprom.h"

namespace pelorin::cli {
namespace {

namespace isp = pelorin::isp;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: pelorin-cli eeprom read FILE [--json]\n"
    "       pelorin-cli eeprom write FILE [--verify] [--json]\n"
    "       pelorin-cli eeprom verify FILE [--json]\n"
    "FILE is Intel HEX (addresses 0x000 to 0xFFF, as avr-objcopy writes a\n"
    ".eeprom section) or raw when its name ends in .bin; the EEPROM holds\n"
    "4096 bytes, and what FILE leaves out is 0xFF (erased).\n"
    "read writes the whole EEPROM to FILE; write writes the pages that need it\n"
    "(a page of 0xFF only where the chip's is not erased), --verify reads it all\n"
    "back; verify compares the whole EEPROM with FILE.\n";

// A count on standard error while the pages go by, when it is a terminal.
class PageCount {
 public:
  PageCount() : enabled_(isatty(STDERR_FILENO) == 1) {}
  ~PageCount() {
    if (drawn_) std::fprintf(stderr, "\n");
  }
  void operator()(int done, int total) {
    if (!enabled_ || total <= 0) return;
    std::fprintf(stderr, "\r%d/%d pages", done, total);
    drawn_ = true;
  }

 private:
  bool enabled_;
  bool drawn_ = false;
};

std::optional<image::EepromImage> LoadFile(const char* path) {
  image::EepromImage image;
  std::string reason;
  switch (image::ReadEepromFile(path, &image, &reason)) {
    case image::EepromFileOutcome::kRead:
      return image;
    case image::EepromFileOutcome::kNotRead:
      std::fprintf(stderr, "pelorin-cli: cannot open '%s': %s\n", path, reason.c_str());
      break;
    case image::EepromFileOutcome::kBroken:
      break;  // its box has been printed
  }
  return std::nullopt;
}

std::string Json(const isp::EepromOutcome& outcome, const char* command) {
  std::string text = std::string("{\"command\": \"eeprom ") + command +
                     "\", \"bytes\": " + std::to_string(image::kEepromImageSize) +
                     ", \"pages\": " + std::to_string(isp::kEepromPages) +
                     ", \"read_rate\": " + std::to_string(outcome.read_rate);
  if (std::strcmp(command, "write") == 0) {
    text += ", \"write_rate\": " + std::to_string(outcome.write_rate) +
            ", \"pages_written\": " + std::to_string(outcome.pages_written) +
            ", \"pages_skipped\": " + std::to_string(outcome.pages_skipped);
  }
  if (outcome.verified) {
    text += ", \"differing_pages\": " + std::to_string(outcome.differences.size());
    text += std::string(", \"verify\": ") + (outcome.differences.empty() ? "true" : "false");
  }
  return text + "}";
}

// The failure line on standard error; true when there was none.
bool Succeeded(const isp::EepromOutcome& outcome, bool writing) {
  if (outcome.status == isp::ReadStatus::kOk) return true;
  std::fprintf(stderr, "pelorin-cli: %s\n", isp::EepromStatusText(outcome, writing).c_str());
  return false;
}

}  // namespace

int RunEeprom(std::span<char*> args) {
  std::optional<std::string> action;
  std::optional<std::string> file;
  bool verify = false;
  bool json = false;
  bool usage = false;
  for (const char* arg : args) {
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      std::printf("%s", kUsage);
      return kExitOk;
    }
    if (std::strcmp(arg, "--verify") == 0) {
      verify = true;
    } else if (std::strcmp(arg, "--json") == 0) {
      json = true;
    } else if (arg[0] == '-' || (action && file)) {
      usage = true;
    } else if (!action) {
      action = arg;
    } else {
      file = arg;
    }
  }
  if (usage || !action || !file ||
      (*action != "read" && *action != "write" && *action != "verify") ||
      (verify && *action != "write")) {
    std::fprintf(stderr, "%s", kUsage);
    return kExitUsage;
  }

  if (*action == "read") {
    if (!PrepareBoardOrSay()) return kExitUsage;
    image::EepromImage image;
    PageCount count;
    const isp::EepromOutcome outcome = isp::ReadEeprom(&image, std::ref(count));
    if (!Succeeded(outcome, false)) return kExitFailed;
    std::string reason;
    if (!image::WriteEepromFile(*file, image, &reason)) {
      std::fprintf(stderr, "pelorin-cli: cannot write '%s': %s\n", file->c_str(), reason.c_str());
      return kExitUsage;
    }
    if (json) {
      std::printf("%s\n", Json(outcome, "read").c_str());
    } else {
      std::printf("eeprom read: %u bytes\n", static_cast<unsigned>(image::kEepromImageSize));
    }
    return kExitOk;
  }

  const std::optional<image::EepromImage> image = LoadFile(file->c_str());
  if (!image) return kExitUsage;
  if (!PrepareBoardOrSay()) return kExitUsage;
  PageCount count;
  const bool writing = *action == "write";
  const isp::EepromOutcome outcome = writing ? isp::WriteEeprom(*image, verify, std::ref(count))
                                             : isp::VerifyEeprom(*image, std::ref(count));
  if (!Succeeded(outcome, writing)) return kExitFailed;
  if (json) {
    std::printf("%s\n", Json(outcome, action->c_str()).c_str());
  } else {
    if (writing) {
      std::printf("eeprom written: %d of %d pages (%d erased already)\n", outcome.pages_written,
                  isp::kEepromPages, outcome.pages_skipped);
    }
    if (outcome.verified) std::printf("%s", isp::EepromVerifyReport(outcome).c_str());
  }
  return outcome.differences.empty() ? kExitOk : kExitFailed;
}

}  // namespace pelorin::cli
