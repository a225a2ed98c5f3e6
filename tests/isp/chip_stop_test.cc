// The commands that hold the adapter open from their entry to their release:
// a stop that comes while a write is on its way waits the write out (its
// busy time, then Poll RDY/BSY) before the release, for EEPROM pages, fuse
// bytes, lock bits and the chip erase; a held open that fails to close fails
// the command. And the EEPROM write's blank-page rule in-process, beside the
// command line's test of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image/eeprom_file.h"
#include "isp/chip_settings.h"
#include "isp/eeprom.h"
#include "isp/readback.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_board_fixture.h"
#include "usb/backend.h"
#include "usb/d2xx_unit.h"

namespace pelorin::isp {
namespace {

// Passes every call on to the board's backend; after each write it calls
// `after_write`, and its closes answer `close_status` (after closing).
class Watched final : public usb::AdapterBackend {
 public:
  explicit Watched(std::unique_ptr<usb::AdapterBackend> inner) : inner_(std::move(inner)) {}

  usb::FT_STATUS Open(int index, std::unique_ptr<usb::AdapterDevice>* device) override {
    std::unique_ptr<usb::AdapterDevice> opened;
    const usb::FT_STATUS status = inner_->Open(index, &opened);
    if (status == usb::FT_OK) *device = std::make_unique<Device>(std::move(opened), this);
    return status;
  }

  std::function<void()> after_write;
  usb::FT_STATUS close_status = usb::FT_OK;

 private:
  class Device final : public usb::AdapterDevice {
   public:
    Device(std::unique_ptr<usb::AdapterDevice> inner, Watched* owner)
        : inner_(std::move(inner)), owner_(owner) {}
    usb::FT_STATUS SetBitMode(std::uint8_t mask, std::uint8_t mode) override {
      return inner_->SetBitMode(mask, mode);
    }
    usb::FT_STATUS SetBaudRate(std::uint32_t rate) override { return inner_->SetBaudRate(rate); }
    usb::FT_STATUS SetLatencyTimer(std::uint8_t ms) override { return inner_->SetLatencyTimer(ms); }
    usb::FT_STATUS Write(const std::uint8_t* data, std::uint32_t n,
                         std::uint32_t* written) override {
      const usb::FT_STATUS status = inner_->Write(data, n, written);
      if (owner_->after_write) owner_->after_write();
      return status;
    }
    usb::FT_STATUS Read(std::uint8_t* data, std::uint32_t n, std::uint32_t* read) override {
      return inner_->Read(data, n, read);
    }
    usb::FT_STATUS Close() override {
      const usb::FT_STATUS status = inner_->Close();
      return status != usb::FT_OK ? status : owner_->close_status;
    }

   private:
    std::unique_ptr<usb::AdapterDevice> inner_;
    Watched* owner_;
  };

  std::unique_ptr<usb::AdapterBackend> inner_;
};

bool BoardLogged(const std::string& event) {
  const std::vector<sim::TimelineEvent>& timeline = sim::ActiveVirtualBoard()->timeline();
  return std::any_of(timeline.begin(), timeline.end(),
                     [&](const sim::TimelineEvent& e) { return e.text == event; });
}

class ChipStop : public testing::VirtualBoardTest {
 protected:
  // A board behind a watched backend.
  void MakeWatchedBoard() {
    MakeBoard("", [&](std::unique_ptr<usb::AdapterBackend> inner) {
      auto backend = std::make_unique<Watched>(std::move(inner));
      watched_ = backend.get();
      return std::unique_ptr<usb::AdapterBackend>(std::move(backend));
    });
  }
  // A board whose command is stopped as soon as the chip began `event`, as
  // a signal would that came then.
  void MakeStoppingBoard(const std::string& event) {
    MakeWatchedBoard();
    stopped_ = false;
    watched_->after_write = [this, event] {
      if (!stopped_ && BoardLogged(event)) {
        stopped_ = true;
        usb::AdapterRequestStop();
      }
    };
  }
  // Reset rose after the write in progress, never into it.
  void ExpectReleasedAfterTheWrite() {
    ASSERT_TRUE(stopped_);
    const std::vector<std::string> log = EventLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "release");
    for (const std::string& line : log) EXPECT_FALSE(line.starts_with("violation")) << line;
  }

  Watched* watched_ = nullptr;
  bool stopped_ = false;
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

// The close of the held open is the command's last adapter call: when it
// fails, the command fails, with the close's box, whatever it did before.
TEST_F(ChipStop, AHeldOpenThatFailsToCloseFailsTheCommand) {
  image::EepromImage image;
  image.fill(0x5A);
  image::EepromHeld held;
  held.fill(true);
  struct Case {
    const char* command;
    std::function<ReadStatus()> run;
  } cases[] = {
      {"fuses set", [] { return WriteFuseValues({.low = 0xE2}).status; }},
      {"erase", [] { return EraseChip().status; }},
      {"lock", [] { return WriteLockMode(2).status; }},
      {"eeprom write", [&] { return WriteEeprom(image, held, false).status; }},
      {"eeprom read",
       [] {
         image::EepromImage read;
         return ReadEeprom(&read).status;
       }},
      {"info",
       [] {
         ChipBytes chip;
         return ReadBoard(&chip);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    MakeWatchedBoard();
    ASSERT_EQ(c.run(), ReadStatus::kOk);  // the board as it is does it
    const std::size_t boxes = boxes_.texts().size();
    watched_->close_status = usb::FT_IO_ERROR;
    EXPECT_EQ(c.run(), ReadStatus::kAdapterFailed);
    ASSERT_EQ(boxes_.texts().size(), boxes + 1);
    EXPECT_EQ(boxes_.texts().back(), "FT_Close - General IO error...");
  }
}

class EepromWrite : public testing::VirtualBoardTest {};

// A page whose bytes in the file are all 0xFF is written only where the chip
// does not read 0xFF there already; every other page is written.
TEST_F(EepromWrite, ABlankPageIsWrittenOnlyWhereTheChipIsNotErased) {
  MakeBoard();
  // The chip first: page 1 holds something, and one byte of the last page.
  image::EepromImage chip;
  chip.fill(0xFF);
  std::fill_n(chip.begin() + 8, 8, 0x11);
  chip[4093] = 0x33;
  image::EepromHeld held;
  held.fill(true);
  ASSERT_EQ(WriteEeprom(chip, held, false).status, ReadStatus::kOk);
  const std::size_t from = board_->timeline().size();
  image::EepromImage image;
  image.fill(0xFF);
  image[29] = 0x22;  // one byte of page 3: not blank
  const EepromOutcome outcome = WriteEeprom(image, held, true);
  EXPECT_EQ(outcome.status, ReadStatus::kOk);
  EXPECT_EQ(outcome.pages_to_write, 3);
  EXPECT_EQ(outcome.pages_skipped, 509);
  EXPECT_EQ(outcome.pages_written, 3);
  std::vector<std::string> pages;
  for (std::size_t i = from; i < board_->timeline().size(); ++i) {
    const std::string& event = board_->timeline()[i].text;
    if (event.starts_with("eeprom page")) pages.push_back(event);
  }
  EXPECT_EQ(pages, (std::vector<std::string>{"eeprom page 0x0008", "eeprom page 0x0018",
                                             "eeprom page 0x0FF8"}));
  EXPECT_TRUE(ReadStateFile("eeprom.bin") == std::string(image.begin(), image.end()));
}

}  // namespace
}  // namespace pelorin::isp
