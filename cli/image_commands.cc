// pelorin-cli listing and image: what a HEX file holds, without a board.
#include <cstdio>
#include <string>

#include "cli/command.h"
#include "image/file_name.h"
#include "image/hex_loader.h"
#include "image/output_file.h"
#include "seams/line_view.h"

namespace pelorin::cli {
namespace {

// The listing as the window shows it after the load (a broken file's too, up
// to the broken line).
int RunListing(const Arguments& args) {
  seams::VectorLineView listing;
  const bool read = LoadForCommand(args.operands[0], &listing);
  for (const std::string& line : listing.lines()) std::printf("%s\n", line.c_str());
  return read ? kExitOk : kExitUsage;
}

// The image is written only from a file read whole: a broken file writes nothing.
int RunImage(const Arguments& args) {
  if (!ChooseImageFormat(args, "image")) return kExitUsage;
  if (!LoadForCommand(args.operands[0], nullptr)) return kExitUsage;
  const std::string& path = args.operands[1];
  std::string reason;
  if (!image::WriteFileWhole(image::FileName(path), image::FlashImage, &reason)) {
    PrintCannotWrite(path, reason);
    return kExitUsage;
  }
  if (path == image::kStandardOutputName) {
    std::fprintf(stderr, "top 0x%05X\n", static_cast<unsigned>(image::ImageTop));
    return kExitOk;
  }
  std::printf("top 0x%05X\n", static_cast<unsigned>(image::ImageTop));
  return kExitOk;
}

constexpr Option kImageOptions[] = {kImageFormatOption};

}  // namespace

extern const Command kListingCommand = {
    .name = "listing",
    .args = "FILE",
    .summary = "print the hex listing of an Intel HEX file",
    .prints =
        "prints the listing's lines, the first one empty\n"
        "(a broken file's as far as the broken line)",
    .options = {},
    .min_operands = 1,
    .max_operands = 1,
    .run = RunListing,
};

extern const Command kImageCommand = {
    .name = "image",
    .args = "FILE OUT",
    .summary = "write the 128 KiB flash image of an Intel HEX file (or of a raw one) to OUT",
    .prints = "prints \"top 0xNNNNN\", the highest address loaded",
    .options = kImageOptions,
    .min_operands = 2,
    .max_operands = 2,
    .run = RunImage,
};

}  // namespace pelorin::cli
