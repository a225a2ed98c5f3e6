#include "isp/line_image.h"

#include <gtest/gtest.h>

#include "tests/support/scripted_adapter.h"
#include "tests/support/seam_recorders.h"
#include "usb/d2xx_unit.h"

namespace pelorin::isp {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::AdapterScript;

Bytes Repeat(const Bytes& piece, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

Bytes Queued() {
  return Bytes(usb::AdapterTxBuffer.begin(), usb::AdapterTxBuffer.begin() + TxLength);
}

class LineImage : public ::testing::Test {
 protected:
  void SetUp() override { script_ = testing::InstallScriptedAdapter(); }
  std::shared_ptr<AdapterScript> script_;
  testing::ErrorBoxRecorder boxes_;
};

TEST_F(LineImage, TransferClocksTheWorkedExampleAndReadsItsCapturesBack) {
  // MISO wired to MOSI, with each capture showing the pins from before its
  // byte: the clock-low captures hold the bits sent, so the reply is 0xAC.
  script_->captures = [](const Bytes& written) {
    Bytes captures(written.size(), 0);
    for (std::size_t i = 1; i < written.size(); ++i) {
      captures[i] = (written[i - 1] & BitMosi) != 0 ? BitMiso : 0;
    }
    return captures;
  };
  TransferIspByte(0xAC);
  const Bytes expected = {0x00, 0x80, 0xC0, 0x80, 0x00, 0x40, 0x00, 0x80, 0xC0,
                          0x80, 0x00, 0x40, 0x00, 0x80, 0xC0, 0x80, 0x80, 0xC0,
                          0x80, 0x00, 0x40, 0x00, 0x00, 0x40, 0x00};
  EXPECT_EQ(script_->Names(),
            (std::vector<std::string>{"open", "bitmode", "baud", "write", "read", "close"}));
  EXPECT_EQ(script_->calls[1].a, 0xC8u);
  EXPECT_EQ(script_->calls[1].b, usb::BitModeSync);
  EXPECT_EQ(script_->calls[2].a, 9600u);
  EXPECT_EQ(script_->calls[3].bytes, expected);
  EXPECT_EQ(script_->calls[4].a, 25u);
  EXPECT_EQ(IspReply, 0xAC);
  EXPECT_EQ(LineState, 0x00);
  EXPECT_TRUE(boxes_.texts().empty());

  TransferIspByte(0x53);
  EXPECT_EQ(IspReply, 0x53);
  EXPECT_EQ(LineState, 0x80);
}

TEST_F(LineImage, ReplyComesFromTheClockLowCaptureOfEachBitOnly) {
  struct Case {
    std::vector<int> miso_high_at;
    std::int32_t reply;
  } cases[] = {
      {{3, 6, 9, 12, 15, 18, 21, 24}, 0xFF},
      {{3}, 0x80},
      {{24}, 0x01},
      {{0, 1, 2, 4, 5, 7, 8, 10, 11, 13, 14, 16, 17, 19, 20, 22, 23}, 0x00},
      {{6, 12, 24}, 0x51},
  };
  for (const Case& c : cases) {
    script_->captures = [&c](const Bytes&) {
      Bytes captures(25, 0xC8 & ~BitMiso);  // other bits set, MISO low
      for (int i : c.miso_high_at) captures[i] |= BitMiso;
      return captures;
    };
    TransferIspByte(0x30);
    EXPECT_EQ(IspReply, c.reply) << "first high capture " << c.miso_high_at.front();
  }
}

TEST_F(LineImage, FailedReadDecodesTheCapturesOfTheLastGoodTransfer) {
  script_->captures = [](const Bytes&) {
    Bytes captures(25, 0);
    captures[3] = captures[24] = BitMiso;
    return captures;
  };
  TransferIspByte(0xAC);
  ASSERT_EQ(IspReply, 0x81);
  script_->captures = nullptr;
  script_->fail = {{"read", usb::FT_IO_ERROR}};
  TransferIspByte(0xAC);
  EXPECT_EQ(IspReply, 0x81);
  EXPECT_EQ(boxes_.texts(), std::vector<std::string>{"FT_Read - General IO error..."});
}

TEST_F(LineImage, DriveSendsOneLineImageWithTheOtherLinesAsTheyWere) {
  struct Case {
    std::uint8_t transferred;
    std::uint8_t sent;
  } cases[] = {{0xAC, 0x08}, {0x53, 0x88}};
  for (const Case& c : cases) {
    TransferIspByte(c.transferred);
    script_->calls.clear();
    DriveResetLine(1);
    EXPECT_EQ(script_->Names(),
              (std::vector<std::string>{"open", "bitmode", "baud", "write", "close"}));
    EXPECT_EQ(script_->calls[1].b, usb::BitModeAsync);
    EXPECT_EQ(script_->calls[2].a, 9600u);
    EXPECT_EQ(script_->calls[3].bytes, Bytes{c.sent});
  }
}

TEST_F(LineImage, FirstDriveAfterStartSendsDataHighAndLevelsCarryOver) {
  DriveClockLine(0);
  DriveResetLine(2);  // any non-zero level is high
  DriveClockLine(7);
  DriveDataLine(0);
  DriveResetLine(0);
  EXPECT_EQ(script_->Writes(), (std::vector<Bytes>{{0x80}, {0x88}, {0xC8}, {0x48}, {0x40}}));
  EXPECT_EQ(LineState, 0x40);
}

TEST_F(LineImage, QueueAppendsWithoutSendingAndADriveDropsTheQueue) {
  TransferIspByte(0x00);
  script_->calls.clear();
  TxLength = 0;
  QueueIspByte(0xFF);
  QueueIspByte(0xFF);
  EXPECT_EQ(Queued(), Repeat({0x80, 0xC0, 0x80}, 16));
  QueueIspByte(0x12);
  EXPECT_EQ(TxLength, 72);
  EXPECT_TRUE(script_->calls.empty());

  DriveResetLine(1);
  EXPECT_EQ(TxLength, 1);
  EXPECT_EQ(script_->Writes(), std::vector<Bytes>{{0x08}});
}

TEST_F(LineImage, QueueCarriesResetAndClockFromTheLineImage) {
  LineState = BitReset | BitSck;
  QueueIspByte(0x80);
  const Bytes queued = Queued();
  ASSERT_EQ(queued.size(), 24u);
  EXPECT_EQ(queued[0], 0xC8);  // data high with the carried clock and reset
  EXPECT_EQ(queued[1], 0xC8);
  EXPECT_EQ(queued[2], 0x88);
  EXPECT_EQ(queued[3], 0x08);
}

}  // namespace
}  // namespace pelorin::isp
