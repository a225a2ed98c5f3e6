// Which adapter is the board's: PELORIN_ADAPTER's forms and the picking rule.
#include "usb/adapter_list.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pelorin::usb
