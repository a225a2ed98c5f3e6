// The FT232R's USB side in front of a real virtual board: divisors, the
// packets of the IN endpoint, the latency timer, back-pressure, discards and
// an unplug in the middle of a transfer.
#include "usbbus/usb_ft232r.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "sim/virtual_board.h"
#include "tests/support/temp_dir.h"

namespace pelorin::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

TEST(UsbFt232rDivisor, ValueAndIndexGiveTheRatesLibftdiAsksFor) {
  // The encodings libftdi 1.5 sends for an FT232R (ftdi_convert_baudrate).
  struct Case {
    std::uint16_t value, index;
    std::uint32_t rate;
  } cases[] = {
      {0x4138, 0, 9600},     // 312.5
      {0xC04E, 0, 38400},    // 78.125
      {0x001A, 0, 115385},   // 26
      {0x0000, 0, 3000000},  // 0 means 3 MBd
      {0x0001, 0, 2000000},  // 1 means 2 MBd
      {0x8004, 1, 631579},   // 4.75: code 6, its third bit in the index
  };
  for (const Case& c : cases) {
    EXPECT_EQ(usbbus::BaudRateFromDivisor(c.value, c.index), c.rate) << std::hex << c.value;
  }
}

TEST(UsbFt232rDescriptors, TheConfigurationHasOneInterfaceWithTheTwoBulkEndpoints) {
  const Bytes device = usbbus::DeviceDescriptor();
  ASSERT_EQ(device.size(), 18u);
  EXPECT_EQ(device[7], 8);  // endpoint 0
  EXPECT_EQ(device[8] | device[9] << 8, 0x0403);
  EXPECT_EQ(device[10] | device[11] << 8, 0x6001);
  EXPECT_EQ(device[12] | device[13] << 8, 0x0600);
  const Bytes config = usbbus::ConfigurationDescriptor();
  ASSERT_EQ(config.size(), static_cast<std::size_t>(config[2] | config[3] << 8));
  EXPECT_EQ(config[4], 1);                                    // one interface
  EXPECT_EQ(Bytes(config.begin() + 18, config.begin() + 25),  // bulk IN 0x81, 64 bytes
            (Bytes{7, 5, 0x81, 2, 64, 0, 0}));
  EXPECT_EQ(Bytes(config.begin() + 25, config.end()), (Bytes{7, 5, 0x02, 2, 64, 0, 0}));
  EXPECT_EQ(usbbus::StringDescriptor(2)[2], 'F');
  EXPECT_TRUE(usbbus::StringDescriptor(4).empty());
}

class UsbFt232rTest : public ::testing::Test {
 protected:
  void Make(std::optional<std::uint64_t> unplug_after = std::nullopt,
            const std::string& board_options = ",fast", usbbus::UsbFt232r::Hooks hooks = {}) {
    std::string error;
    auto options = sim::ParseBoardOptions(dir_.File("board") + board_options, &error);
    ASSERT_TRUE(options) << error;
    made_ = Clock::now();
    board_ = sim::VirtualBoard::Make(*options, &error);
    ASSERT_NE(board_, nullptr) << error;
    if (!hooks.log) hooks.log = [this](const std::string& line) { log_.push_back(line); };
    chip_ = std::make_unique<usbbus::UsbFt232r>(
        board_.get(),
        usbbus::UsbFt232r::Options{.unplug_after_bytes = unplug_after,
                                   .async_samples = async_samples_},
        std::move(hooks));
    ASSERT_TRUE(chip_->Claim());
  }
  void TearDown() override {
    chip_.reset();
    board_.reset();
    log_.clear();
  }

  std::uint64_t Submit(std::uint8_t endpoint, Bytes buffer) {
    const std::uint64_t id = ++next_id_;
    EXPECT_EQ(chip_->Submit({id, endpoint, std::move(buffer)}), 0);
    return id;
  }
  // A vendor request: OUT with no data, or IN with room for `in` bytes.
  Bytes Vendor(std::uint8_t request, std::uint16_t value, std::uint16_t in = 0) {
    Bytes setup = {static_cast<std::uint8_t>(in > 0 ? 0xC0 : 0x40),
                   request,
                   static_cast<std::uint8_t>(value),
                   static_cast<std::uint8_t>(value >> 8),
                   0,
                   0,
                   static_cast<std::uint8_t>(in),
                   0};
    setup.resize(8 + in);
    usbbus::UsbCompletion c = Wait(Submit(0, setup));
    EXPECT_EQ(c.status, 0);
    return Bytes(c.buffer.begin() + 8, c.buffer.begin() + 8 + c.actual);
  }
  // Waits up to 5 s for URB `id` and returns it (others reaped meanwhile
  // are kept).
  usbbus::UsbCompletion Wait(std::uint64_t id) {
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until) {
      for (auto it = reaped_.begin(); it != reaped_.end(); ++it) {
        if (it->id != id) continue;
        usbbus::UsbCompletion c = *it;
        reaped_.erase(it);
        return c;
      }
      if (auto c = chip_->Reap()) {
        reaped_.push_back(*c);
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    ADD_FAILURE() << "URB " << id << " never completed";
    return {};
  }
  bool Reaped(std::uint64_t id) {
    while (auto c = chip_->Reap()) reaped_.push_back(*c);
    for (const auto& c : reaped_) {
      if (c.id == id) return true;
    }
    return false;
  }
  void SyncBitBang() { Vendor(0x0B, 0x04C8); }  // SET_BITMODE, sync, MOSI SCK RESET out

  // The data bytes (status bytes left out) of what an IN transfer brings.
  static std::size_t DataBytes(const usbbus::UsbCompletion& in) {
    return in.actual - usbbus::kStatusBytes * ((in.actual + 63) / 64);
  }

  bool async_samples_ = false;  // Options::async_samples for Make
  TempDir dir_;
  Clock::time_point made_;  // just before the board, whose pin clock starts as it is made
  std::unique_ptr<sim::VirtualBoard> board_;
  std::unique_ptr<usbbus::UsbFt232r> chip_;
  std::uint64_t next_id_ = 0;
  std::vector<usbbus::UsbCompletion> reaped_;
  std::vector<std::string> log_;  // what the chip tells the kernel's log
};

TEST_F(UsbFt232rTest, CapturesComeInPacketsOfSixtyTwoEachBehindTwoStatusBytes) {
  Make();
  SyncBitBang();
  // The longest latency timer: the packets below are sent because 62 bytes
  // wait, never because the timer ran out while a loaded machine held the
  // chip's thread back (as a real chip would send a short packet then).
  Vendor(0x09, 255);  // SET_LATENCY_TIMER
  Submit(usbbus::kBulkOutEndpoint, Bytes(200, 0xC8));
  const usbbus::UsbCompletion in = Wait(Submit(usbbus::kBulkInEndpoint, Bytes(4096)));
  ASSERT_EQ(in.status, 0);
  // Three full packets and a short one with the last 14 captures. The
  // first capture shows the lines as the power-up latch drives them (low),
  // the others driven high with MISO pulled up.
  ASSERT_EQ(in.actual, 3 * 64 + 2 + 14u);
  Bytes captures;
  for (std::size_t at = 0; at < in.actual; at += 64) {
    EXPECT_EQ(in.buffer[at], 0x01) << at;
    captures.insert(captures.end(), in.buffer.begin() + at + 2,
                    in.buffer.begin() + std::min(in.actual, at + 64));
  }
  Bytes expected(200, 0xFF);
  expected[0] = 0x37;
  EXPECT_EQ(captures, expected);
}

TEST_F(UsbFt232rTest, ALoneStatusPacketWaitsForTheLatencyTimer) {
  Make();
  EXPECT_EQ(Vendor(0x0A, 0, 1), Bytes{usbbus::kDefaultLatencyMs});  // GET_LATENCY_TIMER
  for (std::uint8_t latency : {std::uint8_t{16}, std::uint8_t{40}}) {
    Vendor(0x09, latency);  // SET_LATENCY_TIMER
    EXPECT_EQ(Vendor(0x0A, 0, 1), Bytes{latency});
    // Three lone status packets: the timer starts again as each is sent, so
    // the second and the third each wait a whole period. Timed from before
    // the first is asked for, so a slow reaper can only add to the time.
    const auto start = Clock::now();
    for (int packet = 0; packet < 3; ++packet) {
      const usbbus::UsbCompletion in = Wait(Submit(usbbus::kBulkInEndpoint, Bytes(4096)));
      EXPECT_EQ(in.actual, 2u);
      EXPECT_EQ(in.buffer[1], 0x60);  // nothing waits to go to the pins
    }
    EXPECT_GE(Clock::now() - start, 2 * std::chrono::milliseconds(latency));
  }
  // The shortest timers pace them too: of twenty lone packets at 1 or 2 ms,
  // the closest two come well within the 16 ms the default timer would put
  // between every two (a loaded machine may delay many, not all of them).
  for (std::uint8_t latency : {std::uint8_t{1}, std::uint8_t{2}}) {
    Vendor(0x09, latency);  // SET_LATENCY_TIMER
    const auto start = Clock::now();
    auto last = start;
    auto closest = std::chrono::steady_clock::duration::max();
    for (int packet = 0; packet < 20; ++packet) {
      EXPECT_EQ(Wait(Submit(usbbus::kBulkInEndpoint, Bytes(4096))).actual, 2u);
      const auto now = Clock::now();
      if (packet > 0) closest = std::min(closest, now - last);
      last = now;
    }
    EXPECT_GE(last - start, 19 * std::chrono::milliseconds(latency));
    EXPECT_LT(closest, std::chrono::milliseconds(8)) << int(latency);
  }
}

TEST_F(UsbFt232rTest, SynchronousBitBangStopsWhileTheCapturesAreNotFetched) {
  Make();
  SyncBitBang();
  const std::uint64_t out = Submit(usbbus::kBulkOutEndpoint, Bytes(1000, 0xC8));
  // 256 captures fill the FIFO to the host and 128 bytes the one to the
  // pins: the rest of the transfer waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(Reaped(out));
  std::size_t captures = 0;
  while (!Reaped(out) || captures < 1000) {
    const usbbus::UsbCompletion in = Wait(Submit(usbbus::kBulkInEndpoint, Bytes(4096)));
    ASSERT_EQ(in.status, 0);
    captures += in.actual - 2 * ((in.actual + 63) / 64);
    ASSERT_LE(captures, 1000u);
  }
  EXPECT_EQ(captures, 1000u);
}

// With async-samples, asynchronous bit-bang fills the FIFO to the host with
// pin samples, which stay there through a change to synchronous mode until
// the purge of that FIFO (SIO_RESET 2, libftdi's tciflush); the purge of
// the FIFO to the pins (1) leaves them. Without the option there are none.
TEST_F(UsbFt232rTest, AsynchronousSamplesWaitForTheHostUntilTheFifoToItIsPurged) {
  struct Case {
    const char* what;
    bool async_samples;
    int purge;  // SIO_RESET's value after the change to synchronous mode, or -1
    std::size_t samples;
  } cases[] = {
      {"no purge", true, -1, usbbus::kPinsToHostFifo},
      {"the FIFO to the pins purged", true, 1, usbbus::kPinsToHostFifo},
      {"the FIFO to the host purged", true, 2, 0},
      {"no sampling", false, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    async_samples_ = c.async_samples;
    Make();
    Vendor(0x09, 1);       // SET_LATENCY_TIMER: what is there comes within 1 ms
    Vendor(0x0B, 0x01C8);  // asynchronous bit-bang
    SyncBitBang();
    if (c.purge >= 0) Vendor(0x00, static_cast<std::uint16_t>(c.purge));  // SIO_RESET
    const usbbus::UsbCompletion in = Wait(Submit(usbbus::kBulkInEndpoint, Bytes(4096)));
    ASSERT_EQ(in.status, 0);
    EXPECT_EQ(DataBytes(in), c.samples);
    // The pins as the chip drives them (low) and the pull-ups hold the rest.
    if (c.samples > 0) {
      EXPECT_EQ(in.buffer[2], 0x37);
    }
  }
}

TEST_F(UsbFt232rTest, ADiscardedTransferIsReapedOnceWithWhatItHad) {
  Make();
  const std::uint64_t in = Submit(usbbus::kBulkInEndpoint, Bytes(4096));
  EXPECT_EQ(chip_->Discard(in), 0);
  EXPECT_EQ(chip_->Discard(in), -EINVAL);
  const usbbus::UsbCompletion c = Wait(in);
  EXPECT_EQ(c.status, -ENOENT);
}

TEST_F(UsbFt232rTest, UnplugAfterBytesEndsTheTransfersInFlightAndRefusesNewOnes) {
  Make(100);
  // The longest latency timer: the transfer to the host is still waiting for
  // its status packet when the pins take the 100th byte, however late this
  // thread runs on a loaded machine.
  Vendor(0x09, 255);  // SET_LATENCY_TIMER
  const std::uint64_t in = Submit(usbbus::kBulkInEndpoint, Bytes(4096));
  Vendor(0x0B, 0x01C8);  // asynchronous bit-bang
  const std::uint64_t out = Submit(usbbus::kBulkOutEndpoint, Bytes(300, 0xC8));
  EXPECT_EQ(Wait(out).status, -ESHUTDOWN);
  EXPECT_EQ(Wait(in).status, -ESHUTDOWN);
  EXPECT_TRUE(chip_->gone());
  EXPECT_EQ(chip_->Submit({99, usbbus::kBulkOutEndpoint, Bytes(1)}), -ENODEV);
  EXPECT_FALSE(chip_->Claim());
}

TEST_F(UsbFt232rTest, AThreadThatRunsLateDelaysTheHostNeverThePins) {
  // Real pacing, no target (the reset line toggles freely); the chip's
  // thread held back 2 ms each time a packet is due at the pins.
  usbbus::UsbFt232r::Hooks hooks;
  hooks.pins_due = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
  Make(std::nullopt, ",no-target", std::move(hooks));
  Vendor(0x0B, 0x0108);  // SET_BITMODE: asynchronous bit-bang, reset driven
  Vendor(0x03, 0x001A);  // SET_BAUDRATE 115,385: 461,538 bytes a second on the pins
  Bytes toggles(640);
  for (std::size_t i = 0; i < toggles.size(); i += 2) toggles[i] = 0x08;
  const std::uint64_t out = Submit(usbbus::kBulkOutEndpoint, toggles);
  ASSERT_EQ(Wait(out).status, 0);
  const double done_ms = std::chrono::duration<double, std::milli>(Clock::now() - made_).count();
  Vendor(0x05, 0, 2);  // POLL_MODEM_STATUS: answered once the pins are done
  // The last packet reached the chip as the transfer ended; its bytes (and
  // the one before it, in the 128-byte FIFO) left at the chip's pace from
  // then, 0.28 ms at most, however late the thread that put them out.
  const std::vector<sim::TimelineEvent>& timeline = board_->timeline();
  ASSERT_FALSE(timeline.empty());
  EXPECT_EQ(timeline.back().text, "reset low");
  EXPECT_LT(timeline.back().ms, done_ms + 0.5);
}

// A client that writes in asynchronous bit-bang and lets go at once (the
// window's page streams do): the FIFO's last bytes still go out, as the chip
// puts them out whatever the host does, however late its thread runs.
TEST_F(UsbFt232rTest, AReleaseAfterAnAsynchronousWriteLetsItsLastBytesReachThePins) {
  usbbus::UsbFt232r::Hooks hooks;
  hooks.pins_due = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
  Make(std::nullopt, ",no-target", std::move(hooks));
  Vendor(0x0B, 0x0108);  // SET_BITMODE: asynchronous bit-bang, reset driven
  Vendor(0x03, 0x001A);  // SET_BAUDRATE 115,385
  Bytes toggles(640);
  for (std::size_t i = 0; i < toggles.size(); i += 2) toggles[i] = 0x08;
  ASSERT_EQ(Wait(Submit(usbbus::kBulkOutEndpoint, toggles)).status, 0);
  chip_->Release();
  // The next claim is served after them (and the release's close).
  ASSERT_TRUE(chip_->Claim());
  // The bit mode's, then one for each of the 320 toggles.
  const std::vector<sim::TimelineEvent>& timeline = board_->timeline();
  EXPECT_EQ(std::count_if(timeline.begin(), timeline.end(),
                          [](const sim::TimelineEvent& e) { return e.text == "reset low"; }),
            1 + 320);
}

// The adapter goes once exactly N bytes have reached its OUT endpoint,
// wherever N falls among the 64-byte packets.
TEST_F(UsbFt232rTest, UnplugAfterBytesCountsEveryByteUpToNAcrossPacketEdges) {
  for (std::uint64_t n : {1, 63, 64, 65, 128, 129, 200}) {
    SCOPED_TRACE(n);
    Make(n);
    Vendor(0x0B, 0x01C8);  // asynchronous bit-bang
    const usbbus::UsbCompletion out = Wait(Submit(usbbus::kBulkOutEndpoint, Bytes(300, 0xC8)));
    EXPECT_EQ(out.status, -ESHUTDOWN);
    EXPECT_LT(out.actual, n);
    EXPECT_TRUE(chip_->gone());
    EXPECT_NE(
        std::find(log_.begin(), log_.end(), "unplugged after " + std::to_string(n) + " bytes"),
        log_.end())
        << ::testing::PrintToString(log_);
    TearDown();
  }
}

}  // namespace
}  // namespace pelorin::testing
