// The read-back and the fast upload through the real backend on the virtual
// USB bus, side by side in one run with a small libftdi1 client of this
// benchmark's own that keeps its transfers in flight: `info`, `verify` of 4,
// 16 and 128 KiB against the client's same reads (signature, fuses and lock
// byte; then the flash, one byte per instruction, two line states a bit, at
// the rate the fuses allow); then a full `flash --fast` against its floor
// (per page its line states at the rate, no faster than USB frames carry
// them, plus tWD_FLASH).
//   build/bench/pelorin-readback-bus-bench
// prepares a board with a full image, then runs itself inside
// pelorin-usb-board (with --on-bus) and prints one line per measurement.
#include <libftdi1/ftdi.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "image/hex_loader.h"
#include "isp/fast_upload.h"
#include "isp/readback.h"
#include "seams/error_box.h"
#include "sim/ft232r.h"
#include "sim/virtual_backend.h"
#include "usb/backend.h"
#include "usb/ftdi_backend.h"

namespace {

namespace isp = pelorin::isp;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void SetFullImage() {
  for (std::size_t i = 0; i < pelorin::image::FlashImage.size(); ++i) {
    pelorin::image::FlashImage[i] = static_cast<std::uint8_t>(i * 13 + 1);
  }
  pelorin::image::FlashImage[0] = 0xFF;  // rjmp .-2: the released board loops
  pelorin::image::FlashImage[1] = 0xCF;
  pelorin::image::ImageTop = pelorin::image::kFlashImageSize - 1;
  isp::PageWords = isp::kPageWords;
}

// The client: libftdi1 alone, the adapter open once, synchronous bit-bang,
// the latency timer at 1 ms, and each burst's write and the read of its
// captures submitted together and left in flight until both are done.
class Client {
 public:
  bool Open() {
    ctx_ = ftdi_new();
    if (ctx_ == nullptr || ftdi_usb_open(ctx_, 0x0403, 0x6001) < 0) return false;
    return ftdi_set_bitmode(ctx_, 0xC8, BITMODE_SYNCBB) >= 0 &&
           ftdi_set_latency_timer(ctx_, 1) >= 0 && ftdi_tciflush(ctx_) >= 0;
  }
  void Close() {
    if (ctx_ == nullptr) return;
    ftdi_set_bitmode(ctx_, 0xC8, BITMODE_RESET);
    ftdi_usb_close(ctx_);
    ftdi_free(ctx_);
    ctx_ = nullptr;
  }
  bool Rate(int rate) { return ftdi_set_baudrate(ctx_, rate) >= 0; }
  // Writes `states` with the read of their captures in flight.
  bool Burst(std::vector<std::uint8_t>& states, std::vector<std::uint8_t>* captures) {
    captures->assign(states.size(), 0);
    ftdi_transfer_control* out =
        ftdi_write_data_submit(ctx_, states.data(), static_cast<int>(states.size()));
    ftdi_transfer_control* in =
        ftdi_read_data_submit(ctx_, captures->data(), static_cast<int>(states.size()));
    if (in == nullptr || out == nullptr) return false;
    return ftdi_transfer_data_done(out) == static_cast<int>(states.size()) &&
           ftdi_transfer_data_done(in) == static_cast<int>(states.size());
  }
  // The entry as the data sheet asks: reset pulse with SCK low, 20 ms,
  // Programming Enable; true on its 0x53 echo.
  bool Enter() {
    Rate(9600);
    std::vector<std::uint8_t> captures;
    for (std::uint8_t level : {0x00, 0x08, 0x00}) {
      std::vector<std::uint8_t> one = {level};
      if (!Burst(one, &captures)) return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(21));
    std::vector<std::uint8_t> replies;
    return Instructions({{0xAC, 0x53, 0x00, 0x00}}, &replies) && replies[2] == 0x53;
  }
  // Two line states a bit, one leading and one trailing state; the answer to
  // bit i is the capture while its SCK was high. All replies, 4 an
  // instruction.
  bool Instructions(const std::vector<isp::IspInstruction>& instructions,
                    std::vector<std::uint8_t>* replies) {
    std::vector<std::uint8_t> states = {0};
    for (const auto& instruction : instructions) {
      for (std::uint8_t byte : instruction) {
        for (int mask = 0x80; mask != 0; mask >>= 1) {
          const std::uint8_t data = (byte & mask) != 0 ? 0x80 : 0x00;
          states.push_back(data);
          states.push_back(data | 0x40);
        }
      }
    }
    states.push_back(states.back() & ~0x40);
    std::vector<std::uint8_t> captures;
    if (!Burst(states, &captures)) return false;
    replies->clear();
    for (std::size_t k = 0; k < 4 * instructions.size(); ++k) {
      std::uint8_t reply = 0;
      for (int i = 0; i < 8; ++i) reply = reply << 1 | ((captures[3 + 16 * k + 2 * i] >> 5) & 1);
      replies->push_back(reply);
    }
    return true;
  }
  void Release() {
    std::vector<std::uint8_t> high = {0x08};
    std::vector<std::uint8_t> captures;
    Burst(high, &captures);
  }

 private:
  ftdi_context* ctx_ = nullptr;
};

// The client's `info`: entry, the seven chip reads at 9600, release.
bool ClientInfo() {
  Client client;
  bool ok = client.Open() && client.Enter();
  std::vector<std::uint8_t> replies;
  ok = ok && client.Instructions({{0x30, 0, 0, 0},
                                  {0x30, 0, 1, 0},
                                  {0x30, 0, 2, 0},
                                  {0x50, 0, 0, 0},
                                  {0x58, 8, 0, 0},
                                  {0x50, 8, 0, 0},
                                  {0x58, 0, 0, 0}},
                                 &replies);
  ok = ok && replies[3] == 0x1E;
  client.Release();
  client.Close();
  return ok;
}

// The client's read of the first `bytes` of flash at `rate`, in bursts of
// the same size as the tool's, compared with the image.
bool ClientRead(int bytes, int rate) {
  Client client;
  bool ok = client.Open() && client.Enter() && client.Rate(rate);
  std::vector<std::uint8_t> replies;
  for (int done = 0; ok && done < bytes;) {
    const int count = std::min<int>(isp::kMaxBurstInstructions, bytes - done);
    std::vector<isp::IspInstruction> reads;
    for (int a = done; a < done + count; ++a) {
      reads.push_back({static_cast<std::uint8_t>(a % 2 ? 0x28 : 0x20),
                       static_cast<std::uint8_t>(a / 2 >> 8), static_cast<std::uint8_t>(a / 2), 0});
    }
    ok = client.Instructions(reads, &replies);
    for (int i = 0; ok && i < count; ++i) {
      ok = replies[4 * i + 3] == pelorin::image::FlashImage[done + i];
    }
    done += count;
  }
  client.Release();
  client.Close();
  return ok;
}

int OnBus() {
  pelorin::usb::InstallAdapterBackend(pelorin::usb::MakeFtdiAdapterBackend());
  bool failed = false;
  pelorin::seams::SetErrorBoxHandler([&failed](const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    failed = true;
  });
  SetFullImage();
  auto start = Clock::now();
  isp::ChipBytes chip;
  if (isp::ReadBoard(&chip) != isp::ReadStatus::kOk) failed = true;
  const double info_ms = MsSince(start);
  start = Clock::now();
  if (!ClientInfo()) failed = true;
  const double client_info_ms = MsSince(start);
  std::printf("info: %.0f ms, client %.0f ms, ratio %.2f\n", info_ms, client_info_ms,
              info_ms / client_info_ms);
  std::fflush(stdout);
  for (int kib : {4, 16, 128}) {
    pelorin::image::ImageTop = kib * 1024 - 1;
    start = Clock::now();
    const isp::VerifyOutcome outcome = isp::VerifyBoard({});
    const double verify_ms = MsSince(start);
    if (outcome.status != isp::ReadStatus::kOk || !outcome.differences.empty()) failed = true;
    start = Clock::now();
    if (!ClientRead(kib * 1024, static_cast<int>(outcome.rate))) failed = true;
    const double client_ms = MsSince(start);
    std::printf("verify %d KiB: %.0f ms, client %.0f ms at %u baud, ratio %.2f\n", kib, verify_ms,
                client_ms, static_cast<unsigned>(outcome.rate), verify_ms / client_ms);
    std::fflush(stdout);
  }
  pelorin::image::ImageTop = pelorin::image::kFlashImageSize - 1;
  isp::FastUploadOutcome fast;
  start = Clock::now();
  if (!isp::ProgramFlashImageFast(&fast)) failed = true;
  const double fast_ms = MsSince(start);
  const double per_second = std::min(16.0 * fast.rate, pelorin::sim::kAsyncBytesPerFrame * 1000.0);
  const double floor_ms = 512 * (1000.0 * isp::kFastPageStates / per_second + isp::kPageWriteMs);
  std::printf("flash --fast 128 KiB: %.0f ms at %u baud, %d polls; floor %.0f ms, ratio %.2f\n",
              fast_ms, static_cast<unsigned>(fast.rate), fast.polls, floor_ms, fast_ms / floor_ms);
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--on-bus") == 0) return OnBus();
  std::string dir = (std::filesystem::temp_directory_path() / "pelorin-bus-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  // The board's flash holds the image before the run, written at the six
  // calls without pacing.
  {
    std::string error;
    pelorin::usb::InstallAdapterBackend(
        pelorin::sim::MakeVirtualAdapterBackend(dir + "/usb,fast", &error));
    SetFullImage();
    isp::FastUploadOutcome outcome;
    if (!isp::ProgramFlashImageFast(&outcome)) return 1;
    pelorin::usb::InstallAdapterBackend(pelorin::usb::MakeAbsentAdapterBackend());
  }
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string board =
      (std::filesystem::path(self).parent_path().parent_path() / "usbbus" / "pelorin-usb-board")
          .string();
  const std::string command = "'" + board + "' '" + dir + "/usb' -- '" + self + "' --on-bus";
  const int status = std::system(command.c_str());
  std::filesystem::remove_all(dir);
  return status == 0 ? 0 : 1;
}
