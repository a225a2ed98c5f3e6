#include "isp/burst_purpose.h"

#include <gtest/gtest.h>

#include <vector>

#include "image/hex_loader.h"
#include "isp/fast_upload.h"
#include "isp/line_image.h"
#include "isp/readback.h"
#include "isp/upload.h"
#include "usb/d2xx_unit.h"

namespace pelorin::isp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What the line image queued, as the adapter would get it.
Bytes Queued() {
  return Bytes(usb::AdapterTxBuffer.begin(), usb::AdapterTxBuffer.begin() + TxLength);
}

// Read Program Memory of the byte at `address`: the word's low or high byte.
IspInstruction ReadProgramByte(std::uint32_t address) {
  const std::uint32_t word = address / 2;
  return {(address & 1) != 0 ? kReadProgramHigh : kReadProgramLow,
          static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word & 0xFF), 0x00};
}

Bytes QueuedInstructions(const std::vector<IspInstruction>& instructions) {
  TxLength = 0;
  for (const IspInstruction& instruction : instructions) QueueIspInstruction(instruction);
  return Queued();
}

TEST(BurstPurpose, TheBytesComeFromTheDataLineAtEachRisingClockEdge) {
  // Three states a bit from the line image, two from the fast upload's stream.
  TxLength = 0;
  QueueIspByte(0xAC);
  QueueIspByte(0x53);
  EXPECT_EQ(ClockedBytes(Queued()), (Bytes{0xAC, 0x53}));
  image::FlashImage.fill(0xFF);
  image::FlashImage[0x1FF00] = 0x12;
  const Bytes fast = FastPageStream(0x1FF00 / 256);
  const Bytes clocked = ClockedBytes(fast);
  ASSERT_EQ(clocked.size(), 4u * 257);
  EXPECT_EQ(Bytes(clocked.begin(), clocked.begin() + 4), (Bytes{kLoadPageLow, 0x00, 0x00, 0x12}));
  EXPECT_EQ(ClockedBytes(Bytes{BitMosi | BitSck, BitMosi}), Bytes{});  // one bit is no byte
}

TEST(BurstPurpose, EachBurstOfTheCommandsIsNamed) {
  image::FlashImage.fill(0xFF);
  image::FlashImage[0x18000] = 0x01;
  TxLength = 0;
  QueuePageStream(0x18000 / 256);
  const Bytes page = Queued();
  TxLength = 0;
  LineState = 0;
  QueueIspByte(kChipErase1);
  const Bytes one_byte = Queued();
  std::vector<IspInstruction> reads;
  for (std::uint32_t address = 0x00100; address < 0x00200; ++address) {
    reads.push_back(ReadProgramByte(address));
  }
  struct Case {
    const char* what;
    Bytes states;
    std::uint8_t mode;
    const char* purpose;
  } cases[] = {
      {"a page stream", page, usb::BitModeAsync, "page 0x18000"},
      {"a fast page", FastPageStream(3), usb::BitModeAsync, "page 0x00300"},
      {"the fast erase", QueuedInstructions({kChipErase}), usb::BitModeAsync, "Chip Erase"},
      {"flash reads", QueuedInstructions(reads), usb::BitModeSync, "read flash 0x00100-0x001FF"},
      {"the chip's bytes",
       QueuedInstructions({{kReadSignature, 0x00, 0x00, 0x00}, kReadFuseLow, kReadLock}),
       usb::BitModeSync, "read signature and 2 more instructions"},
      {"a byte of an instruction", one_byte, usb::BitModeSync, "byte 0xAC of an instruction"},
      {"a line", Bytes{BitReset | BitMosi}, usb::BitModeAsync, "lines: reset 1, clock 0, data 1"},
      {"the mode reset", Bytes{}, usb::BitModeReset, "adapter to its serial mode"},
      {"the pace's timing", Bytes(512, 0), usb::BitModeSync,
       "line states without a clock edge (timing)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BurstPurpose(c.states, c.mode), c.purpose);
  }
}

}  // namespace
}  // namespace pelorin::isp
