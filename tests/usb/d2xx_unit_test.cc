#include "usb/d2xx_unit.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/scripted_adapter.h"

namespace pelorin::usb {
namespace {

using testing::ErrorBoxRecorder;
using testing::InstallScriptedAdapter;

struct StatusText {
  FT_STATUS status;
  const char* text;
};

TEST(AdapterErrorText, EveryStatusHasItsFixedText) {
  const StatusText cases[] = {
      {1, "FT_Open - Invalid handle..."},
      {2, "FT_Open - Device not found..."},
      {3, "FT_Open - Device not opened..."},
      {4, "FT_Open - General IO error..."},
      {5, "FT_Open - Insufficient resources..."},
      {6, "FT_Open - Invalid parameter..."},
      {7, "FT_Open - Invalid baud rate..."},
      {8, "FT_Open Device not opened for erase..."},
      {9, "FT_Open Device not opened for write..."},
      {10, "FT_Open - Failed to write..."},
      {11, "FT_Open - EEPROM read failed..."},
      {12, "FT_Open - EEPROM write failed..."},
      {13, "FT_Open - EEPROM erase failed..."},
      {14, "FT_Open - EEPROM not present..."},
      {15, "FT_Open - EEPROM not programmed..."},
      {16, "FT_Open - Invalid arguments..."},
      {17, "FT_Open - Other error ..."},
  };
  for (const StatusText& c : cases) {
    EXPECT_EQ(AdapterErrorText("FT_Open", c.status), c.text) << "status " << c.status;
  }
}

TEST(AdapterReportError, ShowsNoBoxForSuccessAndAnEmptyBoxAbove17) {
  ErrorBoxRecorder boxes;
  AdapterReportError("FT_Write", 0);
  EXPECT_TRUE(boxes.texts().empty());
  AdapterReportError("FT_Write", 18);
  AdapterReportError("FT_Write", 0xFFFFFFFFu);
  EXPECT_EQ(boxes.texts(), (std::vector<std::string>{"", ""}));
}

TEST(AdapterWrappers, NameTheFailingCallInTheBoxWithTheBlankAfterSetBitMode) {
  auto script = InstallScriptedAdapter();
  script->fail = {{"bitmode", FT_INVALID_HANDLE}, {"write", FT_DEVICE_NOT_OPENED_FOR_WRITE}};
  ErrorBoxRecorder boxes;
  AdapterOpen();
  AdapterSetBitMode(0xC8, BitModeSync);
  AdapterWrite(1);
  AdapterClose();
  EXPECT_EQ(boxes.texts(), (std::vector<std::string>{
                               "FT_SetBitMode  - Invalid handle...",
                               "FT_Write Device not opened for write...",
                           }));
  EXPECT_EQ(AdapterLastStatus, FT_DEVICE_NOT_OPENED_FOR_WRITE);
}

TEST(AdapterWrappers, FailedOpenLetsTheBurstGoOnWithABoxForEveryCall) {
  auto script = InstallScriptedAdapter();
  script->fail = {{"open", FT_DEVICE_NOT_FOUND}};
  ErrorBoxRecorder boxes;
  AdapterOpen();
  AdapterSetBitMode(0xC8, BitModeAsync);
  AdapterBaudRate = 9600;
  AdapterSetBaudRate();
  AdapterWrite(1);
  AdapterRead(1);
  AdapterClose();
  EXPECT_EQ(boxes.texts(), (std::vector<std::string>{
                               "FT_Open - Device not found...",
                               "FT_SetBitMode  - Invalid handle...",
                               "FT_SetBaudRate - Invalid handle...",
                               "FT_Write - Invalid handle...",
                               "FT_Read - Invalid handle...",
                               "FT_Close - Invalid handle...",
                           }));
  EXPECT_EQ(script->Names(), std::vector<std::string>{"open"});
}

TEST(AdapterLayer, ClosedHandleNeverReachesTheBackendAgain) {
  auto script = InstallScriptedAdapter();
  ErrorBoxRecorder boxes;
  AdapterOpen();
  FT_HANDLE closed = AdapterHandle;
  AdapterClose();
  std::uint32_t count = 7;
  const std::uint8_t byte = 0x80;
  EXPECT_EQ(FT_Write(closed, &byte, 1, &count), FT_INVALID_HANDLE);
  EXPECT_EQ(FT_SetBitMode(closed, 0xC8, 1), FT_INVALID_HANDLE);
  EXPECT_EQ(FT_Close(closed), FT_INVALID_HANDLE);
  EXPECT_EQ(FT_Close(nullptr), FT_INVALID_HANDLE);
  EXPECT_EQ(script->Names(), (std::vector<std::string>{"open", "close"}));

  // A later open gets a handle of its own, never the closed one.
  AdapterOpen();
  EXPECT_NE(AdapterHandle, closed);
  AdapterClose();
  EXPECT_TRUE(boxes.texts().empty());
}

TEST(AdapterRead, FailedReadLeavesTheReceiveBufferAsItWas) {
  auto script = InstallScriptedAdapter();
  script->captures = [](const std::vector<std::uint8_t>&) {
    return std::vector<std::uint8_t>(4, 0x20);
  };
  ErrorBoxRecorder boxes;
  AdapterOpen();
  EXPECT_EQ(AdapterRead(4), 4u);
  script->fail = {{"read", FT_IO_ERROR}};
  script->captures = nullptr;
  EXPECT_EQ(AdapterRead(4), 0u);
  AdapterClose();
  EXPECT_TRUE(std::all_of(AdapterRxBuffer.begin(), AdapterRxBuffer.begin() + 4,
                          [](std::uint8_t b) { return b == 0x20; }));
  EXPECT_EQ(AdapterLastStatus, FT_IO_ERROR);
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"FT_Read - General IO error..."});
}

}  // namespace
}  // namespace pelorin::usb
