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

TEST(AdapterHint, NothingIsAddedWithoutAnAdapterOrAfterAnOpenThatWorked) {
  for (OpenFailureReason reason :
       {OpenFailureReason::kNone, OpenFailureReason::kNoAdapter, OpenFailureReason::kOther}) {
    EXPECT_EQ(AdapterHint({.reason = reason, .product_id = 0x6001, .bus = 1, .address = 2}), "")
        << static_cast<int>(reason);
  }
}

}  // namespace
}  // namespace pelorin::cli
