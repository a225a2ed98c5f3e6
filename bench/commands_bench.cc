// Every chip command against its floor, on the board at the six adapter
// calls (with the USB costs modelled and real pacing) and through the real
// backend on the virtual USB bus, with the bus's own share measured apart.
//
// The floor of a command: its line states at the USB ceiling (1,216 a 1 ms
// frame written alone, 576 with their captures), two a bit, plus the data
// sheet's waits (the entry's 1 ms pulse and 20 ms, tWD_FLASH, tWD_EEPROM,
// tWD_FUSE, tWD_ERASE), as isp/ and sim/ name them.
//
// The bus's share: a minimal libftdi1 client of this program's own, alone on
// the bus, times an empty round trip (reading the latency timer) and bare
// bursts of N quiet line states, synchronous and not; each costs its time
// less the time its line states need at the ceiling. Every burst a command
// makes (seen through usb::WatchBursts) is charged the bare burst's share
// for its size and mode, and every control transfer libftdi makes for it
// (the open's reset and rate, each setting, purge and change of mode, counted
// as they go to libusb) one round trip: the rest of the command's time above
// its floor is the tool's. The bare client's whole open and close (libusb's
// start, the device list, the claim and release, the open's two control
// transfers) is timed too and shown beside, not charged: of it only the
// control transfers are the chip's round trips.
//   build/bench/pelorin-commands-bench [REPEATS]
// runs the six-call board here (its state on /dev/shm where there is one, so
// that the board's own saving of its files does not count), then itself
// inside pelorin-usb-board (with --on-bus), and prints one line a command.
#include <dlfcn.h>
#include <libftdi1/ftdi.h>
#include <libusb-1.0/libusb.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "image/eeprom_file.h"
#include "image/hex_loader.h"
#include "isp/chip_settings.h"
#include "isp/eeprom.h"
#include "isp/fast_upload.h"
#include "isp/readback.h"
#include "seams/error_box.h"
#include "sim/ft232r.h"
#include "sim/isp_target.h"
#include "sim/virtual_backend.h"
#include "usb/backend.h"
#include "usb/d2xx_unit.h"
#include "usb/ftdi_backend.h"

// libftdi's control transfers, counted on their way to libusb: this
// program's definition comes before libusb's for libftdi's calls.
namespace {
int control_transfers = 0;
}  // namespace

extern "C" int libusb_control_transfer(libusb_device_handle* handle, std::uint8_t request_type,
                                       std::uint8_t request, std::uint16_t value,
                                       std::uint16_t index, unsigned char* data,
                                       std::uint16_t length, unsigned int timeout) {
  using Call = int (*)(libusb_device_handle*, std::uint8_t, std::uint8_t, std::uint16_t,
                       std::uint16_t, unsigned char*, std::uint16_t, unsigned int);
  static const Call libusb = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "libusb_control_transfer"));
  ++control_transfers;
  return libusb(handle, request_type, request, value, index, data, length, timeout);
}

namespace {

namespace isp = pelorin::isp;
namespace sim = pelorin::sim;
using Clock = std::chrono::steady_clock;

constexpr double kAsyncPerMs = sim::kAsyncBytesPerFrame / (sim::kUsbFrameUs / 1000.0);
constexpr double kSyncPerMs = sim::kSyncBytesPerFrame / (sim::kUsbFrameUs / 1000.0);
constexpr double kInstructionStates = 4 * isp::kTwoStateByteStates;
// The entry: the 1 ms pulse and the 20 ms before Programming Enable.
constexpr double kEntryMs = 1 + sim::kEnableDelayMs;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Instructions with their captures at the ceiling, ms.
double SyncMs(double instructions) {
  return instructions * kInstructionStates / kSyncPerMs;
}

void SetImage(int pages) {
  for (std::size_t i = 0; i < pelorin::image::FlashImage.size(); ++i) {
    pelorin::image::FlashImage[i] = static_cast<std::uint8_t>(i * 13 + 1);
  }
  pelorin::image::FlashImage[0] = 0xFF;  // rjmp .-2: the released board loops
  pelorin::image::FlashImage[1] = 0xCF;
  pelorin::image::ImageTop = static_cast<std::uint32_t>(pages * 256 - 1);
  isp::PageWords = isp::kPageWords;
}

pelorin::image::EepromImage EepromBytes() {
  pelorin::image::EepromImage image;
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return image;
}

// The bursts of a command, as the adapter layer saw them.
struct Burst {
  std::uint8_t mode;
  std::uint32_t rate;
  std::size_t states;
};
std::vector<Burst> bursts;

void WatchCommand() {
  bursts.clear();
  pelorin::usb::WatchBursts([](const pelorin::usb::BurstTrace& trace) {
    bursts.push_back({trace.mode, trace.rate, trace.states.size()});
  });
}

// The bus's cost of a bare burst of n states in `sync` mode: a + b n ms
// above the ceiling's time; and of a round trip.
struct BusCost {
  double round_trip_ms = 0;
  double open_close_ms = 0;  // the bare client's whole open and close
  int open_close_controls = 0;
  double sync_a = 0, sync_b = 0;
  double async_a = 0, async_b = 0;
  double BurstShare(const Burst& burst) const {
    if (burst.states == 0) return 0;
    const double n = static_cast<double>(burst.states);
    return burst.mode == pelorin::usb::BitModeSync ? sync_a + sync_b * n : async_a + async_b * n;
  }
};

// The client: libftdi1 alone, the adapter open once.
class Client {
 public:
  bool Open() {
    ctx_ = ftdi_new();
    return ctx_ != nullptr && ftdi_usb_open(ctx_, 0x0403, 0x6001) >= 0 &&
           ftdi_set_latency_timer(ctx_, 1) >= 0 && ftdi_tciflush(ctx_) >= 0;
  }
  void Close() {
    if (ctx_ == nullptr) return;
    ftdi_set_bitmode(ctx_, 0xC8, BITMODE_RESET);
    ftdi_usb_close(ctx_);
    ftdi_free(ctx_);
  }
  // The mean time of a whole open and close of the adapter, and the control
  // transfers each made.
  double OpenCloseMs(int times, int* controls) {
    const int before = control_transfers;
    const auto start = Clock::now();
    for (int i = 0; i < times; ++i) {
      ftdi_context* ctx = ftdi_new();
      if (ctx == nullptr || ftdi_usb_open(ctx, 0x0403, 0x6001) < 0) return 0;
      ftdi_usb_close(ctx);
      ftdi_free(ctx);
    }
    *controls = (control_transfers - before) / times;
    return MsSince(start) / times;
  }
  double RoundTripMs(int times) {
    unsigned char latency = 0;
    const auto start = Clock::now();
    for (int i = 0; i < times; ++i) ftdi_get_latency_timer(ctx_, &latency);
    return MsSince(start) / times;
  }
  // The mean time of a bare burst of `n` quiet states (reset high, so the
  // chip runs on), its captures in flight when `sync`.
  double BurstMs(bool sync, int rate, int n, int times) {
    ftdi_set_bitmode(ctx_, 0xC8, sync ? BITMODE_SYNCBB : BITMODE_BITBANG);
    ftdi_set_baudrate(ctx_, rate);
    std::vector<std::uint8_t> states(static_cast<std::size_t>(n), 0x08);
    std::vector<std::uint8_t> captures(states.size());
    // Read transfers as the tool's backend sizes them (usb/backend.h).
    if (sync) {
      const int packets = (n + 61) / 62;
      ftdi_read_data_set_chunksize(ctx_, pelorin::usb::ReadTransferPackets(packets) * 64);
    }
    const auto start = Clock::now();
    for (int t = 0; t < times; ++t) {
      ftdi_transfer_control* out = ftdi_write_data_submit(ctx_, states.data(), n);
      ftdi_transfer_control* in = sync ? ftdi_read_data_submit(ctx_, captures.data(), n) : nullptr;
      ftdi_transfer_data_done(out);
      if (in != nullptr) ftdi_transfer_data_done(in);
    }
    return MsSince(start) / times;
  }

 private:
  ftdi_context* ctx_ = nullptr;
};

BusCost MeasureBus() {
  BusCost cost;
  Client client;
  cost.open_close_ms = client.OpenCloseMs(20, &cost.open_close_controls);
  if (!client.Open()) return cost;
  cost.round_trip_ms = client.RoundTripMs(200);
  const int rate = 166666;
  const double pin_per_ms = 16.0 * rate / 1000;
  auto share = [&](bool sync, int n, int times) {
    const double per_ms = std::min(pin_per_ms, sync ? kSyncPerMs : kAsyncPerMs);
    return client.BurstMs(sync, rate, n, times) - n / per_ms;
  };
  // Whole packets of captures, as the tool's synchronous bursts end, so that
  // neither waits for the latency timer.
  const double s_small = share(true, 124, 50);
  const double s_large = share(true, 43710, 3);
  cost.sync_b = (s_large - s_small) / (43710 - 124);
  cost.sync_a = s_small - 124 * cost.sync_b;
  const double a_small = share(false, 577, 50);
  const double a_large = share(false, 16449, 10);
  cost.async_b = (a_large - a_small) / (16449 - 577);
  cost.async_a = a_small - 577 * cost.async_b;
  std::printf(
      "bus: empty round trip %.3f ms; bare sync burst %.3f ms + %.4f us a state above the "
      "ceiling (124 states %.3f ms, 43,710 %.1f ms); bare async burst %.3f ms + %.4f us a state "
      "(577 states %.3f ms, 16,449 %.1f ms); a whole open and close %.2f ms (%d control "
      "transfers)\n",
      cost.round_trip_ms, cost.sync_a, 1000 * cost.sync_b, s_small, s_large, cost.async_a,
      1000 * cost.async_b, a_small, a_large, cost.open_close_ms, cost.open_close_controls);
  client.Close();
  return cost;
}

// The bus's share of the bursts just made (each burst's) and of `controls`
// control transfers (a round trip each).
double BusShareMs(const BusCost& cost, int controls) {
  double ms = controls * cost.round_trip_ms;
  for (const Burst& burst : bursts) ms += cost.BurstShare(burst);
  return ms;
}

struct Command {
  const char* name;
  double floor_ms;
  std::function<bool()> run;
};

std::vector<Command> Commands() {
  const double eeprom_page_ms =
      (9 * kInstructionStates + 1) / kAsyncPerMs + sim::kEepromWriteBusyMs;
  const double flash_page_ms = (isp::kFastPageStates + 1) / kAsyncPerMs + sim::kPageWriteBusyMs;
  return {
      {"info", kEntryMs + SyncMs(1 + 7),
       [] {
         isp::ChipBytes chip;
         return isp::ReadBoard(&chip) == isp::ReadStatus::kOk;
       }},
      {"fuses set --low 0xFF --verify", kEntryMs + SyncMs(1 + 7 + 1 + 7) + sim::kFuseWriteBusyMs,
       [] {
         isp::FuseValues values;
         values.low = 0xFF;
         const isp::SettingsOutcome outcome = isp::WriteFuseValues(values);
         return outcome.status == isp::ReadStatus::kOk && outcome.after.low == 0xFF;
       }},
      {"eeprom read 4 KiB", kEntryMs + SyncMs(1 + 7 + 4096),
       [] {
         pelorin::image::EepromImage image;
         return isp::ReadEeprom(&image).status == isp::ReadStatus::kOk && image == EepromBytes();
       }},
      {"eeprom write --verify 4 KiB",
       kEntryMs + SyncMs(1 + 7 + 4096) + isp::kEepromPages * eeprom_page_ms,
       [] {
         const isp::EepromOutcome outcome =
             isp::WriteEeprom(EepromBytes(), isp::AllEepromBytes(), true);
         return outcome.status == isp::ReadStatus::kOk && outcome.differences.empty() &&
                outcome.pages_written == isp::kEepromPages;
       }},
      {"flash --fast --verify, 2 pages",
       kEntryMs + SyncMs(1 + 7 + 7 + 512) + sim::kChipEraseBusyMs + 2 * flash_page_ms,
       [] {
         SetImage(2);
         isp::FastUploadOutcome fast;
         bool same = false;
         isp::SetAfterPages([&] {
           const isp::VerifyOutcome verified = isp::VerifyPagesInSession(isp::PagesToVerify(), {});
           same = verified.status == isp::ReadStatus::kOk && verified.differences.empty();
         });
         const bool ok = isp::ProgramFlashImageFast(&fast);
         isp::SetAfterPages({});
         return ok && same;
       }},
      {"flash --fast 128 KiB",
       kEntryMs + SyncMs(1 + 7) + sim::kChipEraseBusyMs + 512 * flash_page_ms,
       [] {
         SetImage(512);
         isp::FastUploadOutcome fast;
         return isp::ProgramFlashImageFast(&fast) && fast.pages_written == 512;
       }},
      {"verify 128 KiB", kEntryMs + SyncMs(1 + 7 + 131072),
       [] {
         SetImage(512);
         const isp::VerifyOutcome outcome = isp::VerifyBoard({});
         return outcome.status == isp::ReadStatus::kOk && outcome.differences.empty();
       }},
  };
}

int RunAll(const char* where, int repeats, const BusCost* cost) {
  bool failed = false;
  pelorin::seams::SetErrorBoxHandler([&failed](const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    failed = true;
  });
  // The EEPROM holds the bytes the read compares with.
  if (isp::WriteEeprom(EepromBytes(), isp::AllEepromBytes(), false).status !=
      isp::ReadStatus::kOk) {
    return 1;
  }
  for (const Command& command : Commands()) {
    double best_ms = 0;
    double share_ms = 0;
    int controls = 0;
    std::uint32_t opens = 0;
    for (int r = 0; r < repeats; ++r) {
      WatchCommand();
      const int controls_before = control_transfers;
      const std::uint32_t opens_before = pelorin::usb::AdapterOpens;
      const auto start = Clock::now();
      if (!command.run()) {
        std::fprintf(stderr, "%s: %s failed\n", where, command.name);
        failed = true;
      }
      const double ms = MsSince(start);
      pelorin::usb::WatchBursts({});
      if (r == 0 || ms < best_ms) {
        best_ms = ms;
        controls = control_transfers - controls_before;
        opens = pelorin::usb::AdapterOpens - opens_before;
        share_ms = cost != nullptr ? BusShareMs(*cost, controls) : 0;
      }
    }
    if (cost != nullptr) {
      std::printf(
          "%s: %-32s %9.1f ms  floor %9.1f ms  ratio %5.2f  bus share %8.1f ms  "
          "ratio without it %5.2f  (%d control transfers, %u opens)\n",
          where, command.name, best_ms, command.floor_ms, best_ms / command.floor_ms, share_ms,
          (best_ms - share_ms) / command.floor_ms, controls, opens);
    } else {
      std::printf("%s: %-32s %9.1f ms  floor %9.1f ms  ratio %5.2f\n", where, command.name, best_ms,
                  command.floor_ms, best_ms / command.floor_ms);
    }
    std::fflush(stdout);
  }
  return failed ? 1 : 0;
}

int OnBus(int repeats) {
  const BusCost cost = MeasureBus();
  pelorin::usb::InstallAdapterBackend(pelorin::usb::MakeFtdiAdapterBackend());
  return RunAll("bus", repeats, &cost);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--on-bus") == 0) {
    return OnBus(argc >= 3 ? std::atoi(argv[2]) : 1);
  }
  const int repeats = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 1;
  const std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
  std::string dir = (base / "pelorin-commands-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  int status = 0;
  {
    std::string error;
    pelorin::usb::InstallAdapterBackend(sim::MakeVirtualAdapterBackend(dir + "/six", &error));
    status |= RunAll("six calls", repeats, nullptr);
    pelorin::usb::InstallAdapterBackend(pelorin::usb::MakeAbsentAdapterBackend());
  }
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string board =
      (std::filesystem::path(self).parent_path().parent_path() / "usbbus" / "pelorin-usb-board")
          .string();
  const std::string command =
      "'" + board + "' '" + dir + "/usb' -- '" + self + "' --on-bus " + std::to_string(repeats);
  status |= std::system(command.c_str()) == 0 ? 0 : 1;
  std::filesystem::remove_all(dir);
  return status;
}
