// Which adapter is the board's: PELORIN_ADAPTER's forms and the picking rule.
#include "usb/adapter_list.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace pelorin::usb {
namespace {

using Kind = AdapterChoice::Kind;

TEST(ParseAdapterChoice, ReadsASerialNumberOrABusAndDeviceNumber) {
  struct Case {
    const char* text;
    bool valid;
    Kind kind = Kind::kNone;  // the rest only for a valid text
    const char* serial = nullptr;
    int bus = 0, address = 0;
  } cases[] = {
      {nullptr, true, Kind::kNone, "", 0, 0},
      {"", true, Kind::kNone, "", 0, 0},
      {"serial:PL4R7N01", true, Kind::kSerial, "PL4R7N01", 0, 0},
      {"usb:001/002", true, Kind::kUsb, "", 1, 2},
      {"usb:3/114", true, Kind::kUsb, "", 3, 114},
      {"serial:", false},
      {"PL4R7N01", false},
      {"usb:001", false},
      {"usb:001/", false},
      {"usb:0/2", false},
      {"usb:1/1000", false},
      {"usb:1/2x", false},
      {"usb:-1/2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(unset)" : c.text);
    std::string error;
    const std::optional<AdapterChoice> choice = ParseAdapterChoice(c.text, &error);
    ASSERT_EQ(choice.has_value(), c.valid);
    if (!c.valid) {
      EXPECT_NE(error.find("PELORIN_ADAPTER="), std::string::npos) << error;
      EXPECT_NE(error.find("pelorin-cli adapters"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(choice->kind, c.kind);
    EXPECT_EQ(choice->serial, c.serial);
    EXPECT_EQ(choice->bus, c.bus);
    EXPECT_EQ(choice->address, c.address);
  }
}

TEST(PickAdapter, TheChosenOneOrTheOnlyOneAndNeverAGuessAmongSeveral) {
  const AdapterInfo board{.bus = 1, .address = 2, .serial = "PL4R7N01"};
  const AdapterInfo cable{.bus = 1, .address = 3, .serial = "FT0THER1"};
  // On another bus at the board's device number, and on the board's bus.
  const AdapterInfo elsewhere{.bus = 2, .address = 2, .serial = "FT0THER2"};
  const AdapterInfo same_bus{.bus = 1, .address = 7, .serial = "FT0THER3"};
  const AdapterChoice none;
  const AdapterChoice by_serial{.kind = Kind::kSerial, .serial = "FT0THER1"};
  const AdapterChoice by_place{.kind = Kind::kUsb, .bus = 1, .address = 2};
  const AdapterChoice absent{.kind = Kind::kSerial, .serial = "GONE"};
  using Reason = OpenFailureReason;
  struct Case {
    std::vector<AdapterInfo> adapters;
    AdapterChoice choice;
    int index;
    Reason why;  // when index is -1
  } cases[] = {
      {{board}, none, 0, Reason::kNone},
      {{}, none, -1, Reason::kNoAdapter},
      {{board, cable}, none, -1, Reason::kSeveralAdapters},
      {{board, cable}, by_serial, 1, Reason::kNone},
      {{board, cable}, by_place, 0, Reason::kNone},
      {{board, cable}, absent, -1, Reason::kNoChosenAdapter},
      // usb:BBB/DDD names the one with both numbers, never one with either.
      {{elsewhere, same_bus, board}, by_place, 2, Reason::kNone},
      {{elsewhere, same_bus}, by_place, -1, Reason::kNoChosenAdapter},
      {{elsewhere}, by_place, -1, Reason::kNoChosenAdapter},
      {{same_bus}, by_place, -1, Reason::kNoChosenAdapter},
      // A choice is kept to even with one adapter: it is not the one named.
      {{board}, absent, -1, Reason::kNoChosenAdapter},
      {{}, by_serial, -1, Reason::kNoChosenAdapter},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Reason why = Reason::kNone;
    EXPECT_EQ(PickAdapter(c.adapters, c.choice, &why), c.index) << i;
    EXPECT_EQ(why, c.why) << i;
  }
}

// A PELORIN_ADAPTER that cannot be read is refused at start; below that, it
// still names no adapter, so a typo never falls back to the only adapter or
// to any of several.
TEST(AdapterChoiceFromEnvironment, AValueThatCannotBeReadPicksNoAdapter) {
  const AdapterInfo board{.bus = 1, .address = 2, .serial = "PL4R7N01"};
  const AdapterInfo cable{.bus = 1, .address = 3, .serial = "FT0THER1"};
  for (const char* value : {"PL4R7N01", "usb:1-2", "serial:", "usb:001/002x", "Serial:PL4R7N01"}) {
    SCOPED_TRACE(value);
    ::setenv(kAdapterVariable, value, 1);
    const AdapterChoice choice = AdapterChoiceFromEnvironment();
    OpenFailureReason why = OpenFailureReason::kNone;
    EXPECT_EQ(PickAdapter({board}, choice, &why), -1);
    EXPECT_EQ(why, OpenFailureReason::kNoChosenAdapter);
    EXPECT_EQ(PickAdapter({board, cable}, choice, &why), -1);
    EXPECT_EQ(why, OpenFailureReason::kNoChosenAdapter);
  }
  ::setenv(kAdapterVariable, "serial:PL4R7N01", 1);
  OpenFailureReason why = OpenFailureReason::kNone;
  EXPECT_EQ(PickAdapter({cable, board}, AdapterChoiceFromEnvironment(), &why), 1);
  ::unsetenv(kAdapterVariable);
  EXPECT_EQ(PickAdapter({board}, AdapterChoiceFromEnvironment(), &why), 0);
}

}  // namespace
}  // namespace pelorin::usb
