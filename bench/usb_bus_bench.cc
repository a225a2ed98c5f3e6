// The real adapter path on the virtual USB bus against the board at the six
// adapter calls, both with real pacing and the latency timer at its default:
// a full 128 KiB upload (every page non-blank), the same with the fast upload
// (against its floor, as pelorin_bench's FastUpload prints it) and one
// instruction-byte transfer (TransferIspByte).
//   build/bench/pelorin-usb-bench [TRANSFERS]
// runs the six-call board here, then itself inside pelorin-usb-board (with
// --on-bus) for the real backend, and prints both.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "image/hex_loader.h"
#include "isp/fast_upload.h"
#include "isp/line_image.h"
#include "isp/upload.h"
#include "seams/error_box.h"
#include "sim/ft232r.h"
#include "sim/virtual_backend.h"
#include "usb/backend.h"
#include "usb/d2xx_unit.h"
#include "usb/ftdi_backend.h"

namespace {

namespace isp = pelorin::isp;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The fast upload's floor for a full image at byte rate `rate`: per page its
// line states at the rate but no faster than USB full-speed frames carry
// them, plus tWD_FLASH.
double FastFloorMs(std::uint32_t rate) {
  const double usb = pelorin::sim::kAsyncBytesPerFrame * 1e6 / pelorin::sim::kUsbFrameUs;
  const double states_per_second = std::min(16.0 * rate, usb);
  return 512 * (1000.0 * isp::kFastPageStates / states_per_second + isp::kPageWriteMs);
}

// Uploads the full image, plainly and fast, and times `transfers` byte
// transfers and as many bursts that only open and close the adapter; prints
// "upload_ms fast_ms (ratio to floor) transfer_ms burst_ms" on standard
// output.
int Measure(int transfers) {
  bool failed = false;
  pelorin::seams::SetErrorBoxHandler([&failed](const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    failed = true;
  });
  for (std::size_t i = 0; i < pelorin::image::FlashImage.size(); ++i) {
    pelorin::image::FlashImage[i] = static_cast<std::uint8_t>(i * 13 + 1);
  }
  pelorin::image::ImageTop = pelorin::image::kFlashImageSize - 1;
  isp::PageWords = isp::kPageWords;
  auto start = Clock::now();
  if (!isp::ProgramFlashImage()) failed = true;
  const double upload_ms = MsSince(start);
  start = Clock::now();
  isp::FastUploadOutcome fast;
  if (!isp::ProgramFlashImageFast(&fast)) failed = true;
  const double fast_ms = MsSince(start);
  start = Clock::now();
  for (int i = 0; i < transfers; ++i) isp::TransferIspByte(0x30);
  const double transfer_ms = MsSince(start) / transfers;
  start = Clock::now();
  for (int i = 0; i < transfers; ++i) {
    pelorin::usb::AdapterOpen();
    pelorin::usb::AdapterClose();
  }
  const double burst_ms = MsSince(start) / transfers;
  if (failed) return 1;
  std::printf("%.1f %.1f (%.3fx its floor of %.0f) %.3f %.3f\n", upload_ms, fast_ms,
              fast_ms / FastFloorMs(fast.rate), FastFloorMs(fast.rate), transfer_ms, burst_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--on-bus") == 0) {
    pelorin::usb::InstallAdapterBackend(pelorin::usb::MakeFtdiAdapterBackend());
    return Measure(std::atoi(argv[2]));
  }
  const int transfers = argc > 1 ? std::atoi(argv[1]) : 100;
  std::string dir = (std::filesystem::temp_directory_path() / "pelorin-usb-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  std::string error;
  pelorin::usb::InstallAdapterBackend(
      pelorin::sim::MakeVirtualAdapterBackend(dir + "/six", &error));
  std::printf("six-call board: ");
  std::fflush(stdout);
  if (Measure(transfers) != 0) return 1;
  pelorin::usb::InstallAdapterBackend(pelorin::usb::MakeAbsentAdapterBackend());

  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string board =
      (std::filesystem::path(self).parent_path().parent_path() / "usbbus" / "pelorin-usb-board")
          .string();
  const std::string command =
      "'" + board + "' '" + dir + "/usb' -- '" + self + "' --on-bus " + std::to_string(transfers);
  std::printf("virtual USB bus: ");
  std::fflush(stdout);
  const int status = std::system(command.c_str());
  std::filesystem::remove_all(dir);
  std::printf(
      "(each line: full upload, full fast upload, one TransferIspByte, one open and close; in "
      "ms)\n");
  return status == 0 ? 0 : 1;
}
