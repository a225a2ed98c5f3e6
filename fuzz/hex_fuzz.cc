// Any bytes as the text of a HEX file: the loader never writes outside
// FlashImage, never crashes, keeps ImageTop inside the image and the listing
// within its 262 lines, and always gives read or broken.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "image/hex_loader.h"
#include "seams/error_box.h"
#include "seams/line_view.h"

namespace {

// A listing of more than 260 lines is emptied before the next record line;
// that line and its continuation line then make 262 at most.
constexpr int kListingMostLines = pelorin::image::kListingResetLines + 2;

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorin;
  static const bool quiet = [] {
    seams::SetErrorBoxHandler([](const std::string&) {});
    return true;
  }();
  (void)quiet;

  seams::VectorLineView listing;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const image::LoadOutcome outcome = image::LoadHexText(text, "fuzz.hex", listing);
  Check(outcome == image::LoadOutcome::kRead || outcome == image::LoadOutcome::kBroken);
  Check(image::ImageTop < image::kFlashImageSize);
  Check(listing.Count() <= kListingMostLines);
  return 0;
}
