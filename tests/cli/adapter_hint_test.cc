// The hint line pelorin-cli adds after the error boxes of a failed open.
#include "cli/adapter_hint.h"

#include <gtest/gtest.h>

namespace pelorin::cli {
namespace {

using usb::OpenFailure;
using usb::OpenFailureReason;

TEST(AdapterHint, NoPermissionNamesTheAdapterAndTheUdevRuleOnOneLine) {
  EXPECT_EQ(AdapterHint({.reason = OpenFailureReason::kNoPermission,
                         .product_id = 0x6001,
                         .bus = 1,
                         .address = 5}),
            "pelorin-cli: the FTDI adapter 0403:6001 (/dev/bus/usb/001/005) is plugged in, but "
            "this user may not open it: install the udev rule 60-pelorin.rules, then unplug the "
            "board and plug it in again");
}

TEST(AdapterHint, HeldAdapterSaysAnotherProgramHoldsIt) {
  const std::string hint = AdapterHint(
      {.reason = OpenFailureReason::kBusy, .product_id = 0x6015, .bus = 3, .address = 112});
  EXPECT_TRUE(hint.starts_with("pelorin-cli: the FTDI adapter 0403:6015 (/dev/bus/usb/003/112)"))
      << hint;
  EXPECT_NE(hint.find("another program holds it"), std::string::npos) << hint;
  EXPECT_EQ(hint.find('\n'), std::string::npos);
}

TEST(AdapterHint, NoAdapterPointsAtTheToolsOwnListerAndTheVirtualBoard) {
  const std::string hint = AdapterHint({.reason = OpenFailureReason::kNoAdapter});
  EXPECT_TRUE(hint.starts_with("pelorin-cli: no FTDI adapter is plugged in")) << hint;
  // The tool's own lister, which every install has (lsusb may be missing).
  EXPECT_NE(hint.find("pelorin-cli adapters"), std::string::npos) << hint;
  EXPECT_EQ(hint.find("lsusb"), std::string::npos) << hint;
  EXPECT_NE(hint.find("PELORIN_BOARD=virtual"), std::string::npos) << hint;
}

TEST(AdapterHint, SeveralAdaptersAreNamedWithTheVariableThatPicksOne) {
  const std::vector<usb::AdapterInfo> two = {
      {.bus = 1, .address = 2, .serial = "PL4R7N01"},
      {.bus = 3, .address = 14, .serial = ""},  // a chip without a serial number
  };
  EXPECT_EQ(AdapterHint({.reason = OpenFailureReason::kSeveralAdapters, .adapters = two}),
            "pelorin-cli: 2 FTDI adapters are plugged in (serial:PL4R7N01 at "
            "/dev/bus/usb/001/002, usb:003/014 at /dev/bus/usb/003/014) and none was touched: "
            "set PELORIN_ADAPTER to the board's, as in PELORIN_ADAPTER=serial:PL4R7N01");
  EXPECT_EQ(AdapterHint({.reason = OpenFailureReason::kNoChosenAdapter,
                         .adapters = two,
                         .choice = "serial:GONE"}),
            "pelorin-cli: PELORIN_ADAPTER=serial:GONE names no adapter that is plugged in "
            "(found: serial:PL4R7N01 at /dev/bus/usb/001/002, usb:003/014 at "
            "/dev/bus/usb/003/014)");
}

TEST(AdapterHint, NothingIsAddedAfterAnOpenThatWorkedOrFailedForNoKnownReason) {
  for (OpenFailureReason reason : {OpenFailureReason::kNone, OpenFailureReason::kOther}) {
    EXPECT_EQ(AdapterHint({.reason = reason, .product_id = 0x6001, .bus = 1, .address = 2}), "")
        << static_cast<int>(reason);
  }
}

}  // namespace
}  // namespace pelorin::cli
