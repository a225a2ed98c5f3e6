// The real adapter backend, on a machine without the board. These tests skip
// where an FTDI adapter is actually plugged in.
#include "usb/ftdi_backend.h"

#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include "isp/line_image.h"
#include "tests/support/scripted_adapter.h"
#include "tests/support/seam_recorders.h"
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

TEST_F(RealAdapterWithoutBoard, OpenRecordsThatNoAdapterIsPluggedIn) {
  testing::ErrorBoxRecorder boxes;
  AdapterOpen();
  EXPECT_EQ(LastOpenFailure().reason, OpenFailureReason::kNoAdapter);
  EXPECT_EQ(LastOpenFailure().product_id, 0);
}

TEST_F(RealAdapterWithoutBoard, SingleLineChangeShowsTheOpensBoxAloneAndReturns) {
  testing::ErrorBoxRecorder boxes;
  isp::DriveResetLine(1);
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"FT_Open - Device not found..."});
  EXPECT_EQ(isp::TxLength, 1);
}

using Reason = OpenFailureReason;

TEST(OpenFailure, LibftdiCodeAndLibusbsOwnAnswerGiveTheReason) {
  struct Case {
    int ftdi_rc;
    int libusb_rc;
    Reason reason;
  } cases[] = {
      // -4 is every libusb_open failure; libusb itself tells them apart.
      {-4, LIBUSB_ERROR_ACCESS, Reason::kNoPermission},
      {-4, LIBUSB_ERROR_NO_DEVICE, Reason::kNoAdapter},
      {-4, LIBUSB_ERROR_IO, Reason::kOther},
      {-4, LIBUSB_SUCCESS, Reason::kOther},  // allowed by the time it was asked again
      {-8, LIBUSB_SUCCESS, Reason::kNoPermission},
      // -3 and -5: the claim asked again tells a holder from a pulled adapter.
      {-5, LIBUSB_ERROR_BUSY, Reason::kBusy},
      {-5, LIBUSB_SUCCESS, Reason::kBusy},  // let go by the time it was asked again
      {-5, LIBUSB_ERROR_NO_DEVICE, Reason::kNoAdapter},
      {-3, LIBUSB_ERROR_BUSY, Reason::kBusy},
      {-3, LIBUSB_ERROR_NO_DEVICE, Reason::kNoAdapter},
      {-12, LIBUSB_SUCCESS, Reason::kNoAdapter},
      {-6, LIBUSB_SUCCESS, Reason::kOther},
      {-10, LIBUSB_SUCCESS, Reason::kOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenFailureFromFtdi(c.ftdi_rc, c.libusb_rc), c.reason)
        << "ftdi " << c.ftdi_rc << ", libusb " << c.libusb_rc;
  }
}

TEST(OpenFailure, AnAdapterThisUserMayNotOpenOrThatIsHeldIsNotFound) {
  EXPECT_EQ(StatusFromOpenFailure(Reason::kNone), FT_OK);
  for (Reason reason : {Reason::kNoAdapter, Reason::kNoPermission, Reason::kBusy}) {
    EXPECT_EQ(StatusFromOpenFailure(reason), FT_DEVICE_NOT_FOUND) << static_cast<int>(reason);
  }
  EXPECT_EQ(StatusFromOpenFailure(Reason::kOther), FT_DEVICE_NOT_OPENED);
  EXPECT_EQ(AdapterErrorText("FT_Open", StatusFromOpenFailure(Reason::kNoPermission)),
            "FT_Open - Device not found...");
}

}  // namespace
}  // namespace pelorin::usb
