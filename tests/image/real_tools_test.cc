// HEX files written by the tools people build AVR programs with load to the
// very image those tools' own binary output gives, padded with 0xFF.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/hex_loader.h"
#include "tests/support/seam_recorders.h"
#include "tests/support/temp_dir.h"

namespace pelorin::image {
namespace {

using Bytes = std::vector<std::uint8_t>;
using pelorin::testing::RunCommand;
using pelorin::testing::ShellQuoted;
using pelorin::testing::TempDir;

// A program with two tables of its own: one across the 64 KiB boundary, one
// that ends on the last byte of the flash. The far table holds a 16-byte run
// of 0xFF that the loader skips; the image must not differ for it.
constexpr const char* kProgram = R"(#include <avr/io.h>
#include <avr/pgmspace.h>
#include <stdint.h>

__attribute__((section(".midtable"), used)) const uint8_t mid_table[72] = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, [40] = 0xFF, [71] = 0x47};
__attribute__((section(".fartable"), used)) const uint8_t far_table[256] = {
    0x01, 0x02, 0x03, [32 ... 47] = 0xFF, [48] = 0x55, [255] = 0xA5};

int main(void) {
  DDRB = 0xFF;
  for (uint16_t i = 0;; ++i) {
    PORTB = pgm_read_byte_far(pgm_get_far_address(far_table) + (i & 0xFF)) ^
            pgm_read_byte_far(pgm_get_far_address(mid_table) + (i % 72));
  }
}
)";

Bytes CurrentImage() {
  return Bytes(FlashImage.begin(), FlashImage.end());
}

class RealToolFiles : public ::testing::Test {
 protected:
  void Run(const std::string& command) { ASSERT_EQ(RunCommand(command), 0) << command; }
  // Loads `name` from the folder; the load must read it without a box.
  void LoadFile(const std::string& name) {
    seams::VectorLineView listing;
    pelorin::testing::ErrorBoxRecorder boxes;
    EXPECT_EQ(ReadHexFile(dir_.File(name), listing), LoadOutcome::kRead);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{});
    EXPECT_GT(listing.Count(), 1);
  }
  std::string In(const std::string& name) const { return ShellQuoted(dir_.File(name)); }

  TempDir dir_;
};

TEST_F(RealToolFiles, AvrGccProgramAbove64KiBLoadsAsObjcopyImagesIt) {
  dir_.Write("program.c", kProgram);
  Run(std::string(PELORIN_AVR_GCC) + " -mmcu=atmega1284p -Os -Wl,--section-start=.midtable=0xFFE0" +
      " -Wl,--section-start=.fartable=0x1FF00 " + In("program.c") + " -o " + In("program.elf"));
  Run(std::string(PELORIN_AVR_OBJCOPY) + " -O ihex -j .text -j .data -j .midtable -j .fartable " +
      In("program.elf") + " " + In("program.hex"));
  Run(std::string(PELORIN_AVR_OBJCOPY) + " -I ihex -O binary --gap-fill 0xFF --pad-to 0x20000 " +
      In("program.hex") + " " + In("program.bin"));

  // What this test is about: segment records, CR LF line ends.
  const std::string hex = dir_.Read("program.hex");
  ASSERT_NE(hex.find(":020000021000EC\r\n"), std::string::npos) << hex;
  ASSERT_EQ(hex.find(":02000004"), std::string::npos);
  ASSERT_NE(hex.find("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"), std::string::npos);

  LoadFile("program.hex");
  const Bytes reference = dir_.ReadBytes("program.bin");
  ASSERT_EQ(reference.size(), kFlashImageSize);
  EXPECT_TRUE(CurrentImage() == reference);
  EXPECT_EQ(ImageTop, 0x1FFFFu);
  EXPECT_EQ(FlashImage[0xFFE0], 0x01);   // mid_table[0]
  EXPECT_EQ(FlashImage[0x10027], 0x47);  // mid_table[71], above 64 KiB
}

TEST_F(RealToolFiles, SrecCatFileWithLinearAddressesAndLongRecordsLoadsAsItsBinary) {
  // 256 bytes of a pattern with a 16-byte and a 32-byte run of 0xFF, placed
  // at 0x0000, across 64 KiB at 0xFFF0 and up to the last byte at 0x1FF00.
  std::string piece(256, '\0');
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 7 + 3);
  piece.replace(32, 16, 16, '\xFF');
  piece.replace(96, 32, 32, '\xFF');
  dir_.Write("piece.bin", piece);
  const std::string bin = In("piece.bin") + " -binary";
  Run(std::string(PELORIN_SREC_CAT) + " " + bin + " -offset 0 " + bin + " -offset 0xFFF0 " + bin +
      " -offset 0x1FF00 -o " + In("pieces.hex") + " -intel -obs 32");
  Run(std::string(PELORIN_SREC_CAT) + " " + In("pieces.hex") + " -intel -fill 0xFF 0 0x20000 -o " +
      In("pieces.bin") + " -binary");

  // What this test is about: linear address records, 32-byte records (one
  // starting with 16 bytes of 0xFF), LF line ends.
  const std::string hex = dir_.Read("pieces.hex");
  ASSERT_NE(hex.find(":020000040001F9\n"), std::string::npos) << hex;
  ASSERT_NE(hex.find("\n:20002000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF535A"), std::string::npos) << hex;
  ASSERT_EQ(hex.find('\r'), std::string::npos);

  LoadFile("pieces.hex");
  const Bytes reference = dir_.ReadBytes("pieces.bin");
  ASSERT_EQ(reference.size(), kFlashImageSize);
  EXPECT_TRUE(CurrentImage() == reference);
  EXPECT_EQ(ImageTop, 0x1FFFFu);
  EXPECT_EQ(FlashImage[0x10000], static_cast<std::uint8_t>(16 * 7 + 3));
}

}  // namespace
}  // namespace pelorin::image
