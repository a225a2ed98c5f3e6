// EEPROM files: Intel HEX with addresses from 0, and the HEX the read writes.
#include "image/eeprom_file.h"

#include <gtest/gtest.h>

#include "tests/support/seam_recorders.h"

namespace pelorin::image {
namespace {

// The segment and linear records both carry 0 and so move no address: the two-byte record goes to
// 0x010 and 0x011, the one-byte record to 0xFFF. The byte at 0x12, just past the first record,
// shows what an address without data holds.
TEST(EepromFile, RecordsLandAtTheirAddressesAndTheRestIsErased) {
  testing::ErrorBoxRecorder boxes;
  EepromImage image;
  // LF line ends, a segment record of 0 and a linear record of 0, data at
  // the EEPROM's last byte.
  ASSERT_TRUE(
      ParseEepromHex(":020000020000FC\n:020000040000FA\n:02001000AABB89\n"
                     ":010FFF0042AF\n:00000001FF\n",
                     "e.hex", &image));
  EXPECT_EQ(image[0x10], 0xAA);
  EXPECT_EQ(image[0x11], 0xBB);
  EXPECT_EQ(image[0xFFF], 0x42);
  EXPECT_EQ(image[0x12], 0xFF);
  EXPECT_TRUE(boxes.texts().empty());
}

TEST(EepromFile, DataOutsideTheEepromAndBrokenFilesAreRefusedWithTheirLine) {
  struct Case {
    const char* text;
    // A prefix of the expected text: the row with the wrong checksum gives just the file and line,
    // which leaves the rest of its wording open.
    std::string box;
  } cases[] = {
      {":020FFF000102ED\r\n:00000001FF\r\n",
       "e.hex, line 1: data at 0x00FFF to 0x01000 lies outside the EEPROM (0x000 to 0xFFF)"},
      {":020000021000EC\r\n:0100000011EE\r\n:00000001FF\r\n",
       "e.hex, line 2: data at 0x10000 to 0x10000 lies outside the EEPROM (0x000 to 0xFFF)"},
      {":0100000011EE\r\n", "e.hex, line 1: the file ends without an end record (:00000001FF)"},
      {":0100000011EF\r\n:00000001FF\r\n", "e.hex, line 1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing::ErrorBoxRecorder boxes;
    EepromImage image;
    EXPECT_FALSE(ParseEepromHex(c.text, "e.hex", &image));
    // Ends the test on a wrong count, since the next line indexes the first text.
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_TRUE(boxes.texts()[0].starts_with(c.box)) << boxes.texts()[0];
  }
}

TEST(EepromFile, TheWrittenHexReadsBackAsTheSameImage) {
  EepromImage image;
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 7);
  const std::string text = EepromHexText(image);
  // i * 31 + 7 cut to a byte begins 0x07, 0x26, so the first record reads count 10, address 0000,
  // type 00, then 07 26.
  EXPECT_TRUE(text.starts_with(":100000000726")) << text.substr(0, 40);
  EXPECT_TRUE(text.ends_with("\r\n:00000001FF\r\n"));
  EepromImage back;
  ASSERT_TRUE(ParseEepromHex(text, "back.hex", &back));
  EXPECT_EQ(back, image);
}

}  // namespace
}  // namespace pelorin::image
