// The real adapter backend, on a machine without the board. These tests skip
// where an FTDI adapter is actually plugged in.
#include "usb/ftdi_backend.h"

#include <gtest/gtest.h>

#include "isp/line_image.h"
#include "tests/support/scripted_adapter.h"
#include "usb/d2xx_unit.h"

namespace pelorin::usb {
namespace {

class RealAdapterWithoutBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallAdapterBackend(MakeFtdiAdapterBackend());
    FT_HANDLE handle = nullptr;
    if (FT_Open(0, &handle) == FT_OK) {
      FT_Close(handle);
      GTEST_SKIP() << "an FTDI adapter is attached";
    }
  }
};

TEST_F(RealAdapterWithoutBoard, OpenFindsNoDevice) {
  testing::ErrorBoxRecorder boxes;
  EXPECT_EQ(AdapterOpen(), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"FT_Open - Device not found..."});
}

TEST_F(RealAdapterWithoutBoard, SingleLineChangeShowsItsFiveBoxesInCallOrderAndReturns) {
  testing::ErrorBoxRecorder boxes;
  isp::DriveResetLine(1);
  EXPECT_EQ(boxes.texts(), (std::vector<std::string>{
                               "FT_Open - Device not found...",
                               "FT_SetBitMode  - Invalid handle...",
                               "FT_SetBaudRate - Invalid handle...",
                               "FT_Write - Invalid handle...",
                               "FT_Close - Invalid handle...",
                           }));
  EXPECT_EQ(isp::TxLength, 1);
}

}  // namespace
}  // namespace pelorin::usb
