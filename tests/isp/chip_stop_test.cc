// A stop that comes while the chip commands' writes are on their way: the
// write in progress is waited out (its busy time, then Poll RDY/BSY) before
// the release, for EEPROM pages, fuse bytes, lock bits and the chip erase.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "image/eeprom_file.h"
#include "isp/chip_settings.h"
#include "isp/eeprom.h"
#include "isp/readback.h"
#include "tests/support/virtual_board_fixture.h"
#include "usb/backend.h"
#include "usb/d2xx_unit.h"

namespace pelorin::isp {
namespace {

// Passes every call on to the board's backend; asks for a stop as soon as a
// write has made the board log `event` (the chip has begun that write), as a
// signal would that comes then.
class StopAtEvent final : public usb::AdapterBackend {
 public:
  StopAtEvent(std::unique_ptr<usb::AdapterBackend> inner, std::string event)
      : inner_(std::move(inner)), event_(std::move(event)) {}

  usb::FT_STATUS Open(int index, std::unique_ptr<usb::AdapterDevice>* device) override {
    std::unique_ptr<usb::AdapterDevice> opened;
    const usb::FT_STATUS status = inner_->Open(index, &opened);
    if (status == usb::FT_OK) *device = std::make_unique<Device>(std::move(opened), this);
    return status;
  }
  bool stopped() const { return stopped_; }

 private:
  class Device final : public usb::AdapterDevice {
   public:
    Device(std::unique_ptr<usb::AdapterDevice> inner, StopAtEvent* owner)
        : inner_(std::move(inner)), owner_(owner) {}
    usb::FT_STATUS SetBitMode(std::uint8_t mask, std::uint8_t mode) override {
      return inner_->SetBitMode(mask, mode);
    }
    usb::FT_STATUS SetBaudRate(std::uint32_t rate) override { return inner_->SetBaudRate(rate); }
    usb::FT_STATUS SetLatencyTimer(std::uint8_t ms) override { return inner_->SetLatencyTimer(ms); }
    usb::FT_STATUS Write(const std::uint8_t* data, std::uint32_t n,
                         std::uint32_t* written) override {
      const usb::FT_STATUS status = inner_->Write(data, n, written);
      owner_->AfterWrite();
      return status;
    }
    usb::FT_STATUS Read(std::uint8_t* data, std::uint32_t n, std::uint32_t* read) override {
      return inner_->Read(data, n, read);
    }
    usb::FT_STATUS Close() override { return inner_->Close(); }

   private:
    std::unique_ptr<usb::AdapterDevice> inner_;
    StopAtEvent* owner_;
  };

  void AfterWrite() {
    if (stopped_) return;
    const std::vector<sim::TimelineEvent>& timeline = sim::ActiveVirtualBoard()->timeline();
    if (std::any_of(timeline.begin(), timeline.end(),
                    [&](const sim::TimelineEvent& e) { return e.text == event_; })) {
      stopped_ = true;
      usb::AdapterRequestStop();
    }
  }

  std::unique_ptr<usb::AdapterBackend> inner_;
  std::string event_;
  bool stopped_ = false;
};

class ChipStop : public testing::VirtualBoardTest {
 protected:
  // A board whose command is stopped right after the chip began `event`.
  void MakeStoppingBoard(const std::string& event) {
    MakeBoard("", [&](std::unique_ptr<usb::AdapterBackend> inner) {
      auto backend = std::make_unique<StopAtEvent>(std::move(inner), event);
      stopper_ = backend.get();
      return std::unique_ptr<usb::AdapterBackend>(std::move(backend));
    });
  }
  // Reset rose after the write in progress, never into it.
  void ExpectReleasedAfterTheWrite() {
    ASSERT_TRUE(stopper_->stopped());
    const std::vector<std::string> log = EventLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "release");
    for (const std::string& line : log) EXPECT_FALSE(line.starts_with("violation")) << line;
  }

  StopAtEvent* stopper_ = nullptr;
};

TEST_F(ChipStop, AnEepromPageInProgressIsWrittenWholeAndCounted) {
  MakeStoppingBoard("eeprom page 0x0010");
  image::EepromImage image;
  image.fill(0x5A);
  image::EepromHeld held;
  held.fill(true);
  const EepromOutcome outcome = WriteEeprom(image, held, false);
  EXPECT_EQ(outcome.status, ReadStatus::kStopped);
  EXPECT_EQ(outcome.pages_written, 3);
  ExpectReleasedAfterTheWrite();
  const std::string eeprom = ReadStateFile("eeprom.bin");
  EXPECT_EQ(eeprom.substr(0, 24), std::string(24, '\x5A'));
  EXPECT_EQ(eeprom.substr(24), std::string(4096 - 24, '\xFF'));
}

TEST_F(ChipStop, AFuseOrLockWriteInProgressIsWaitedOutAndTheRestIsNotWritten) {
  struct Case {
    const char* event;
    std::function<SettingsOutcome()> run;
    const char* fuses;  // fuses.txt afterwards
  } cases[] = {
      {"fuse low 0xE2", [] { return WriteFuseValues({.low = 0xE2, .high = 0xD9}); },
       "low 0xE2 high 0xDC extended 0xFD lock 0xFF\n"},
      {"lock 0xFC", [] { return WriteLockMode(3); },
       "low 0xFF high 0xDC extended 0xFD lock 0xFC\n"},
      {"erase", [] { return EraseChip(); }, "low 0xFF high 0xDC extended 0xFD lock 0xFF\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    usb::AdapterClearStop();
    MakeStoppingBoard(c.event);
    EXPECT_EQ(c.run().status, ReadStatus::kStopped);
    ExpectReleasedAfterTheWrite();
    EXPECT_EQ(ReadStateFile("fuses.txt"), c.fuses);
  }
}

}  // namespace
}  // namespace pelorin::isp
