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

// A group is named only where joining it gives access: the device lets its
// group read and write, and the group is not root's. Else the udev rule.
TEST(PortFailureText, PermissionNamesAGroupOnlyWhereJoiningItHelps) {
  using Reason = serial::SerialOpenFailureReason;
  const std::string rule =
      "install the udev rule 60-pelorin.rules (its uaccess tag gives the user at the machine "
      "access to the board's adapter and port) and plug the board in again";
  const std::string join =
      "COM5 (/dev/ttyUSB4): permission denied: join the group dialout (sudo usermod -aG dialout "
      "$USER, then log in again), or for the board's port " +
      rule;
  const std::string no_group =
      "COM5 (/dev/ttyUSB4): permission denied, and no group gives access to it: for the board's "
      "port " +
      rule + "; for another port, add a udev rule of your own";
  struct Case {
    const char* mode;  // what `ls -l` shows
    std::string group;
    bool group_may_read_write;
    bool group_is_root;
    std::string text;
  } cases[] = {
      {"crw-rw---- root dialout", "dialout", true, false, join},
      {"crw------- root root", "root", false, true, no_group},
      {"crw-rw---- root root", "root", true, true, no_group},
      {"crw-r----- root dialout", "dialout", false, false, no_group},
      {"crw-rw---- (a group without a name)", "", true, false, no_group},
  };
  for (const Case& c : cases) {
    const serial::SerialOpenFailure failure{.reason = Reason::kNoPermission,
                                            .device_name = "COM5",
                                            .path = "/dev/ttyUSB4",
                                            .error_number = EACCES,
                                            .group = c.group,
                                            .group_may_read_write = c.group_may_read_write,
                                            .group_is_root = c.group_is_root};
    EXPECT_EQ(PortFailureText(failure), c.text) << c.mode;
  }
}

TEST(WrappedTip, BreaksAtBlanksWithinTheColumnsAndKeepsItsLineBreaks) {
  struct Case {
    std::string text;
    std::size_t columns;
    std::string wrapped;
  } cases[] = {
      {"short", 10, "short"},
      {"one two three four", 9, "one two\nthree\nfour"},
      {"exactly nine", 12, "exactly nine"},
      {"a verylongwordindeed b", 6, "a\nverylongwordindeed\nb"},
      {"first line\nsecond line here", 11, "first line\nsecond line\nhere"},
      {"", 5, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WrappedTip(c.text, c.columns), c.wrapped) << c.text;
  // A permission message as the menu shows it: no line beyond the columns,
  // every word kept.
  const std::string reason =
      PortFailureText({.reason = serial::SerialOpenFailureReason::kNoPermission,
                       .device_name = "COM5",
                       .path = "/dev/ttyUSB4",
                       .group = "root",
                       .group_is_root = true});
  const std::string tip = WrappedTip(reason);
  std::string joined = tip;
  for (char& c : joined) c = c == '\n' ? ' ' : c;
  EXPECT_EQ(joined, reason);
  std::size_t start = 0;
  for (std::size_t end; (end = tip.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, kTipColumns);
  }
  EXPECT_LE(tip.size() - start, kTipColumns);
}

}  // namespace
}  // namespace pelorin::app
