// What the window says of the adapters and ports beyond its fixed texts.
#include "app/port_notes.h"

#include <gtest/gtest.h>

namespace pelorin::app {
namespace {

const usb::AdapterInfo kBoard{.bus = 1,
                              .address = 2,
                              .manufacturer = "FTDI",
                              .description = "FT232R USB UART",
                              .serial = "PL4R7N01",
                              .tty = "/dev/ttyUSB0"};
const usb::AdapterInfo kCable{.bus = 1,
                              .address = 3,
                              .manufacturer = "FTDI",
                              .description = "TTL-232R-3V3",
                              .serial = "FT0THER1",
                              .tty = "/dev/ttyUSB1"};

TEST(AdapterOpenNote, OnlyTheOpensBoxGetsTheReason) {
  const usb::OpenFailure held{
      .reason = usb::OpenFailureReason::kBusy, .product_id = 0x6001, .bus = 1, .address = 2};
  EXPECT_EQ(AdapterOpenNote("FT_Open - Device not found...", held),
            "The FTDI adapter 0403:6001 (/dev/bus/usb/001/002) is plugged in, but another "
            "program holds it: end that program and try again");
  EXPECT_EQ(AdapterOpenNote("FT_Write - General IO error...", held), "");
  EXPECT_EQ(AdapterOpenNote("FT_Open - Device not found...", {}), "");
}

TEST(PortDescription, NamesThePathTheAdapterBehindItAndTheBoardsPort) {
  const std::vector<usb::AdapterInfo> both = {kBoard, kCable};
  struct Case {
    int port;
    std::optional<std::string> path;
    bool exists;
    std::vector<usb::AdapterInfo> adapters;
    std::optional<usb::AdapterInfo> board;
    const char* text;
  } cases[] = {
      {3, "/dev/ttyUSB0", true, both, kBoard,
       "/dev/ttyUSB0: FTDI FT232R USB UART, serial PL4R7N01, the board's port"},
      {1, "/dev/ttyUSB1", true, both, kBoard, "/dev/ttyUSB1: FTDI TTL-232R-3V3, serial FT0THER1"},
      {2, "/dev/ttyUSB2", false, both, kBoard, "/dev/ttyUSB2: no device"},
      {2, "/dev/ttyS0", true, both, kBoard, "/dev/ttyS0"},
      {3, std::nullopt, false, both, std::nullopt,
       "no device: 2 FTDI adapters are plugged in and none is chosen as the board's: set "
       "PELORIN_ADAPTER (pelorin-cli adapters lists them)"},
      {3,
       std::nullopt,
       false,
       {kBoard},
       kBoard,
       "no device: the board's adapter (serial:PL4R7N01) has no serial port"},
      {4, std::nullopt, false, {}, std::nullopt, "no device"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PortDescription(c.port, c.path, c.exists, c.adapters, c.board), c.text) << c.text;
  }
}

TEST(PortFailureText, EachReasonOnOneLine) {
  using Reason = serial::SerialOpenFailureReason;
  struct Case {
    serial::SerialOpenFailure failure;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{.reason = Reason::kNoDevice, .device_name = "COM3"}, "COM3: no such device"},
      {{.reason = Reason::kNotTerminal, .device_name = "COM2", .path = "/tmp/f"},
       "COM2 (/tmp/f): not a serial port"},
      {{.reason = Reason::kSettings, .device_name = "COM1", .path = "/dev/ttyUSB0"},
       "COM1 (/dev/ttyUSB0): it does not take the line settings 9600,N,8,1"},
      {{.reason = Reason::kOther,
        .device_name = "COM1",
        .path = "/dev/ttyUSB0",
        .error_number = EIO},
       "COM1 (/dev/ttyUSB0): Input/output error"},
  };
  for (const Case& c : cases) EXPECT_EQ(PortFailureText(c.failure), c.text);
}

}  // namespace
}  // namespace pelorin::app
