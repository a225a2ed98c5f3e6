// `pelorin-cli info`, `verify`, `flash --verify` and `fuses --verify` as
// whole processes, on a virtual board.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/avr_programs.h"
#include "tests/support/cli_run.h"
#include "tests/support/temp_dir.h"

namespace pelorin {
namespace {

using testing::RunCommand;
using testing::ShellQuoted;

// Runs the pelorin-cli binary against a simulated board whose flash, fuses and event log are files
// in a `board` folder under dir_. Cli() runs one process and returns its exit status; Out() and
// Err() then give what that run printed, while Events() gives a log that successive runs add to.
// Board state carries over between runs, so a test can write with one command and check with
// another, and a test that needs a new board deletes the folder first. PrepareBoard() has to come
// before the first Cli(), because it plants the state the board starts from.
class ReadbackCommand : public ::testing::Test {
 protected:
  // Runs pelorin-cli with `args` on the board in "board" with `options`.
  int Cli(const std::string& options, const std::string& args) {
    // Options are text that starts with a comma, such as ",factory"; "" asks for the default
    // board. They are given anew for each run, so what lasts into the next is what the run left in
    // the board's files.
    return testing::RunCli(PELORIN_CLI, testing::FastBoardIn(dir_, options), args, dir_);
  }
  std::string Quoted(const std::string& name) const { return ShellQuoted(dir_.File(name)); }
  std::string Out() const { return dir_.Read("out.txt"); }
  std::string Err() const { return dir_.Read("err.txt"); }
  std::string Events() const { return dir_.Read("board/events.log"); }
  // A board whose state files hold `flash` and `fuses_line` before it is made.
  void PrepareBoard(const std::string& flash, const std::string& fuses_line) {
    std::filesystem::create_directories(dir_.path() / "board");
    // An empty string means no such file, not an empty file: with no fuses.txt the fuses come from
    // the board's default or from an option such as ",factory".
    if (!flash.empty()) dir_.Write("board/flash.bin", flash);
    if (!fuses_line.empty()) dir_.Write("board/fuses.txt", fuses_line + "\n");
  }
  // srec_cat `args` with the folder as working directory; true on success.
  bool SrecCat(const std::string& args) {
    // The `&&` makes a failed cd count as a failure too. Since srec_cat starts in the folder,
    // `args` can name files there without a path.
    return RunCommand("cd " + ShellQuoted(dir_.path().string()) + " && " +
                      ShellQuoted(PELORIN_SREC_CAT) + " " + args) == 0;
  }

  // gtest builds a new fixture for each test, so each starts with a folder, and so a board, of its
  // own.
  testing::TempDir dir_;
};

TEST_F(ReadbackCommand, InfoPrintsEveryFactOfNewFactoryAndPresetBoards) {
  // A programmed fuse bit reads 0. High fuse 0xDC is 1101 1100: bit 6 (JTAGEN) is 1, bit 5 (SPIEN)
  // 0, bit 3 (EESAVE) 1, bits 2-1 (BOOTSZ) 10 and bit 0 (BOOTRST) 0. The boot section ends with
  // the flash, so 1024 words start at 0x10000 - 0x400 = 0xFC00.
  const std::string ready =
      "signature: 0x1E 0x97 0x05 (ATmega1284P, the board's chip)\n"
      "fuses: low 0xFF, high 0xDC, extended 0xFD\n"
      "lock byte: 0xFF\n"
      "clock: low-power crystal oscillator for 8.0-16.0 MHz, the board's 16 MHz crystal "
      "(CKSEL 1111)\n"
      "CKDIV8: unprogrammed, CPU clock 16 MHz\n"
      "boot size: 1024 words from word 0xFC00 (BOOTSZ 10)\n"
      "reset vector: word 0xFC00, the boot section (BOOTRST programmed)\n"
      "SPIEN: programmed, serial programming enabled\n"
      "JTAGEN: unprogrammed, JTAG off\n"
      "EESAVE: unprogrammed, chip erase clears the EEPROM\n"
      "brown-out: 2.7 V (BODLEVEL 101)\n"
      "lock mode: 1, no memory lock (LB 11)\n";
  // Low fuse 0x62 is 0110 0010: bit 7 (CKDIV8) is 0, so the 8 MHz oscillator (CKSEL 0010) is
  // divided by 8 to 1 MHz. High fuse 0x99 is 1001 1001, with JTAGEN at 0 and BOOTSZ 00, which puts
  // the boot section at 0x10000 - 0x1000 = 0xF000.
  const std::string factory =
      "signature: 0x1E 0x97 0x05 (ATmega1284P, the board's chip)\n"
      "fuses: low 0x62, high 0x99, extended 0xFF\n"
      "lock byte: 0xFF\n"
      "clock: calibrated internal RC oscillator, 8 MHz (CKSEL 0010)\n"
      "CKDIV8: programmed, CPU clock 1 MHz\n"
      "boot size: 4096 words from word 0xF000 (BOOTSZ 00)\n"
      "reset vector: word 0x0000, the application (BOOTRST unprogrammed)\n"
      "SPIEN: programmed, serial programming enabled\n"
      "JTAGEN: programmed, JTAG on (port C pins 2-5 taken)\n"
      "EESAVE: unprogrammed, chip erase clears the EEPROM\n"
      "brown-out: disabled (BODLEVEL 111)\n"
      "lock mode: 1, no memory lock (LB 11)\n";
  // The preset changes the low and high fuses and leaves the extended one as the factory set it,
  // so the brown-out line still says disabled. Low fuse 0xE2 differs from 0x62 in bit 7 alone,
  // which takes the CPU clock from 1 to 8 MHz.
  const std::string irc8_on_factory =
      "signature: 0x1E 0x97 0x05 (ATmega1284P, the board's chip)\n"
      "fuses: low 0xE2, high 0xDD, extended 0xFF\n"
      "lock byte: 0xFF\n"
      "clock: calibrated internal RC oscillator, 8 MHz (CKSEL 0010)\n"
      "CKDIV8: unprogrammed, CPU clock 8 MHz\n"
      "boot size: 1024 words from word 0xFC00 (BOOTSZ 10)\n"
      "reset vector: word 0x0000, the application (BOOTRST unprogrammed)\n"
      "SPIEN: programmed, serial programming enabled\n"
      "JTAGEN: unprogrammed, JTAG off\n"
      "EESAVE: unprogrammed, chip erase clears the EEPROM\n"
      "brown-out: disabled (BODLEVEL 111)\n"
      "lock mode: 1, no memory lock (LB 11)\n";
  // The bootloader16 preset also leaves the extended fuse alone. On a factory board the result is
  // therefore `ready` with 0xFF there and, since the brown-out level is decoded from that fuse,
  // with one more line changed. The lengths 13 and 20 are those of the texts searched for.
  std::string bootloader_on_factory = ready;
  bootloader_on_factory.replace(bootloader_on_factory.find("extended 0xFD"), 13, "extended 0xFF");
  bootloader_on_factory.replace(bootloader_on_factory.find("2.7 V (BODLEVEL 101)"), 20,
                                "disabled (BODLEVEL 111)");
  struct Case {
    const char* name;
    const char* options;
    std::vector<const char*> presets;  // written first, in order
    // A reference, so the strings above have to outlive the table.
    const std::string& lines;
  } cases[] = {
      {"new board", "", {}, ready},
      {"factory board", ",factory", {}, factory},
      {"irc8 on a factory board", ",factory", {"irc8"}, irc8_on_factory},
      {"bootloader16 on a factory board", ",factory", {"bootloader16"}, bootloader_on_factory},
      {"bootloader16 after irc8 on a new board", "", {"irc8", "bootloader16"}, ready},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the fuses written for one case would still be there in the next, and ",factory"
    // would not start from factory fuses.
    std::filesystem::remove_all(dir_.path() / "board");
    // A preset that fails ends the test, because the facts printed after it would be those of some
    // other state.
    for (const char* preset : c.presets)
      ASSERT_EQ(Cli(c.options, "fuses " + std::string(preset)), 0);
    EXPECT_EQ(Cli(c.options, "info"), 0) << Err();
    EXPECT_EQ(Out(), c.lines);
    EXPECT_EQ(Err(), "");
  }
}

TEST_F(ReadbackCommand, InfoJsonIsOneObjectOfTheSameFacts) {
  struct Case {
    const char* options;
    const char* json;
  } cases[] = {
      {"",
       R"({"signature": "0x1E 0x97 0x05", "board_chip": true, "low_fuse": "0xFF", )"
       R"("high_fuse": "0xDC", "extended_fuse": "0xFD", "lock_byte": "0xFF", )"
       R"("clock_source": "low-power crystal oscillator for 8.0-16.0 MHz, the board's 16 MHz )"
       R"(crystal", "cksel": "1111", "clock_hz": 16000000, "ckdiv8": false, )"
       R"("cpu_clock_hz": 16000000, "bootsz": "10", "boot_words": 1024, "boot_start": "0xFC00", )"
       R"("bootrst": true, "reset_vector": "0xFC00", "spien": true, "jtagen": false, )"
       R"("eesave": false, "bodlevel": "101", "brown_out": "2.7 V", "lock_mode": 1, "lb": "11"})"},
      {",factory",
       R"({"signature": "0x1E 0x97 0x05", "board_chip": true, "low_fuse": "0x62", )"
       R"("high_fuse": "0x99", "extended_fuse": "0xFF", "lock_byte": "0xFF", )"
       R"("clock_source": "calibrated internal RC oscillator, 8 MHz", "cksel": "0010", )"
       R"("clock_hz": 8000000, "ckdiv8": true, "cpu_clock_hz": 1000000, "bootsz": "00", )"
       R"("boot_words": 4096, "boot_start": "0xF000", "bootrst": false, )"
       R"("reset_vector": "0x0000", "spien": true, "jtagen": true, "eesave": false, )"
       R"("bodlevel": "111", "brown_out": "disabled", "lock_mode": 1, "lb": "11"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::filesystem::remove_all(dir_.path() / "board");
    // Both boards are the ones whose plain text is checked above, so the two forms can be compared
    // fact by fact: "CPU clock 1 MHz" there is "cpu_clock_hz": 1000000 here.
    EXPECT_EQ(Cli(c.options, "info --json"), 0) << Err();
    // The outcome first, then the facts.
    EXPECT_EQ(Out(), R"({"command": "info", "ok": true, "exit_status": 0, )" +
                         std::string(c.json).substr(1) + "\n");
  }
}

TEST_F(ReadbackCommand, InfoOnABoardThatCannotBeReadSaysWhyAndExitsOne) {
  // Exit status 1 stands for a board that failed or differs, 2 for a command line or input file
  // that is wrong, as the last check of this test shows.
  EXPECT_EQ(Cli(",no-target", "info"), 1);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Err(),
            "pelorin-cli: no answer to Programming Enable: echo 0x00 read, 0x53 expected; the "
            "board was released; check that the board is powered, that the programming cable "
            "sits on its header and that the chip's clock runs (the fuses select it)\n");

  // The failure is one object too, with the reason line's text.
  EXPECT_EQ(Cli(",unplugged", "info --json"), 1);
  EXPECT_EQ(Out(),
            R"({"command": "info", "ok": false, "exit_status": 1, "reason": "the board could )"
            R"(not be read: the adapter call FT_Open failed (Device not found); check that the )"
            R"(board's USB cable is plugged in and that no other program holds the adapter"})"
            "\n");
  // With --json the reason still goes to standard error as well. Just the start and the end are
  // compared, so further lines from the adapter between them do not fail the test.
  EXPECT_TRUE(Err().starts_with("FT_Open - Device not found...\n")) << Err();
  EXPECT_TRUE(
      Err().ends_with("pelorin-cli: the board could not be read: the adapter call FT_Open "
                      "failed (Device not found); check that the board's USB cable is "
                      "plugged in and that no other program holds the adapter\n"))
      << Err();
  // Read Lock bits and Read Fuse High bits come back with byte 1's echo wrong.
  EXPECT_EQ(Cli(",garble-echo=0x58", "info"), 1);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Err(),
            "pelorin-cli: the board's answers were out of step (an instruction was not echoed)\n");
  // Read Fuse High bits and Read Extended Fuse Bits with byte 2's echo wrong.
  EXPECT_EQ(Cli(",garble-echo=0x08", "info"), 1);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Err(),
            "pelorin-cli: the board's answers were out of step (an instruction was not echoed)\n");
  EXPECT_EQ(Cli("", "info --xml"), 2);
}

TEST_F(ReadbackCommand, FlashVerifyReadsRealToolchainFilesBackAndFindsACorruptedPage) {
  // An avr-gcc program with a table above 64 KiB, at 0x18010 in page 0x18000.
  ASSERT_NE(BuildFarTableProgram(dir_), "");
  // srec_cat: two pieces with a hole of blank pages between them.
  dir_.Write("piece.bin", std::string(40, '\x11'));
  // The pieces start in pages 0x100 and 0x1A000, the second above 64 KiB, so the file needs an
  // extended address record. With 32 data bytes to a record, each 40-byte piece takes two.
  ASSERT_TRUE(
      SrecCat("piece.bin -binary -offset 0x100 piece.bin -binary -offset 0x1A000 "
              "-o piece.hex -intel -obs 32"));

  for (const char* file : {"far.hex", "piece.hex"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(Cli("", "flash " + Quoted(file) + " --verify"), 0) << Err();
    EXPECT_EQ(Out(), " ........\n  ok  \nverify ok\n");
    // A separate process with no upload before it, so it can only pass on what the flash file
    // kept.
    EXPECT_EQ(Cli("", "verify " + Quoted(file)), 0) << Err();
    EXPECT_EQ(Out(), "verify ok\n");
  }

  // Page 0xC000 (bytes 0x18000...) is written with bit 0 of its first byte
  // flipped; the image has 0xFF there, before the table.
  std::filesystem::remove(dir_.path() / "board/events.log");
  // The option and the log count in words, the result lines in bytes: word 0xC000 is byte 0x18000,
  // and the next page, 128 words on at 0xC080, is byte 0x18100.
  EXPECT_EQ(Cli(",corrupt-page=0xC000", "flash " + Quoted("far.hex") + " --verify"), 1);
  // One programming session: the pages are read back without a second entry.
  EXPECT_EQ(Events(), "enable\nerase\npage 0x0000\npage 0xC000\npage 0xC080\nrelease\n");
  // Not what was written: the result says so.
  EXPECT_EQ(Out(),
            " ........\n Fehler\n"
            "0x18000: expected 0xFF, read 0xFE\n"
            "verify failed: 1 of 3 pages differ\n");
  // Run without the corrupting option, so the wrong byte is one that really sits in the flash:
  // 0xFF with bit 0 flipped is 0xFE.
  EXPECT_EQ(Cli("", "verify " + Quoted("far.hex")), 1);
  EXPECT_EQ(Out(),
            "0x18000: expected 0xFF, read 0xFE\n"
            "verify failed: 1 of 3 pages differ\n");
}

TEST_F(ReadbackCommand, VerifyAfterAnInterruptedUploadListsTheMissingPages) {
  // Fourteen pages of 0x5A; the adapter is gone after two of them.
  ASSERT_TRUE(SrecCat("-generate 0 0xE00 -constant 0x5A -o full.hex -intel"));
  EXPECT_EQ(Cli(",unplug-after=14", "flash " + Quoted("full.hex")), 1);
  EXPECT_EQ(Cli("", "-q verify " + Quoted("full.hex")), 1);
  std::string expected;
  // Pages 2 to 13 are missing, but the list stops after ten lines, from 0x00200 for page 2 to
  // 0x00B00 for page 11. The closing line still counts all twelve. Each page gives one line, for
  // its first byte that differs.
  for (int page = 2; page < 12; ++page) {
    char line[64];
    std::snprintf(line, sizeof line, "0x%05X: expected 0x5A, read 0xFF\n", page * 256);
    expected += line;
  }
  EXPECT_EQ(Out(), expected + "verify failed: 12 of 14 pages differ\n");
  EXPECT_EQ(Err(), "");

  // An input file that is missing or broken, or not named at all, is told apart from a board that
  // differs by exit status 2.
  EXPECT_EQ(Cli("", "verify " + Quoted("missing.hex")), 2);
  dir_.Write("broken.hex", ":10000000zz\r\n");
  EXPECT_EQ(Cli("", "verify " + Quoted("broken.hex")), 2);
  EXPECT_NE(Err().find("line 1"), std::string::npos) << Err();
  EXPECT_EQ(Cli("", "verify"), 2);
}

TEST_F(ReadbackCommand, AFactoryFreshBoardIsReadAtItsOwnClockWithoutAViolation) {
  // Flash already holding three pages of a pattern; the chip at 1 MHz.
  std::string flash(131072, '\xFF');
  // The cast keeps the low eight bits, so i = 40 gives 283 - 256 = 27. Neighbouring bytes differ,
  // and a read shifted by one address would not match.
  for (int i = 0; i < 3 * 256; ++i) flash[i] = static_cast<char>(i * 7 + 3);
  // AVR words are stored low byte first, so these bytes are opcode 0xCFFF. They go in after the
  // pattern, which would overwrite them, and before pattern.bin is cut from the same string, so
  // that file and flash agree.
  flash.replace(0, 2, "\xFF\xCF");  // rjmp .-2: released, the board loops
  dir_.Write("pattern.bin", flash.substr(0, 3 * 256));
  ASSERT_TRUE(SrecCat("pattern.bin -binary -o pattern.hex -intel"));
  // No fuses line: the ",factory" option below has to supply the fuses, and with them the 1 MHz
  // clock.
  PrepareBoard(flash, "");
  EXPECT_EQ(Cli(",factory", "verify " + Quoted("pattern.hex")), 0) << Err();
  EXPECT_EQ(Out(), "verify ok\n");
  EXPECT_EQ(Cli(",factory", "info"), 0);
  EXPECT_NE(Out().find("CPU clock 1 MHz"), std::string::npos) << Out();
  // One session for each command, and no line of any other kind, which is where a timing violation
  // would show.
  EXPECT_EQ(Events(), "enable\nrelease\nenable\nrelease\n");
}

TEST_F(ReadbackCommand, ReadWritesTheFlashAsAvrObjcopyWritesItAndItLoadsBack) {
  // The avr-gcc program with its table above 64 KiB.
  ASSERT_NE(BuildFarTableProgram(dir_), "");
  ASSERT_EQ(Cli("", "-q flash " + Quoted("far.hex")), 0) << Err();
  // The expected bytes come from the board's own state file, not from far.hex, so the reads are
  // checked against what the chip holds.
  const std::string flash = dir_.Read("board/flash.bin");
  ASSERT_EQ(flash.size(), 131072u);
  // avr-objcopy's HEX file of the same flash, from the first byte to the end
  // of the last page that is not blank, and of all of it.
  const std::size_t end = (flash.find_last_not_of('\xFF') / 256 + 1) * 256;
  dir_.Write("used.bin", flash.substr(0, end));
  // The whole-flash file is named all-objcopy.hex because all.hex is what pelorin-cli writes
  // below; under one name the file would be compared with itself or overwritten.
  for (const char* bin : {"used", "board/flash"}) {
    ASSERT_EQ(RunCommand(std::string(PELORIN_AVR_OBJCOPY) + " -I binary -O ihex " +
                         Quoted(std::string(bin) + ".bin") + " " +
                         Quoted(std::string(bin) == "used" ? "used.hex" : "all-objcopy.hex")),
              0);
  }

  // The format follows the file's extension unless --format, in either spelling, overrides it:
  // raw.dat is binary and hex.bin is HEX. A HEX file ends with the last used page unless --all is
  // given, while a binary file holds the whole flash even without it.
  struct Case {
    std::string args;
    std::string file;
    std::string expected;
  } cases[] = {
      {"read " + Quoted("back.hex"), "back.hex", dir_.Read("used.hex")},
      {"read --all " + Quoted("all.hex"), "all.hex", dir_.Read("all-objcopy.hex")},
      {"read " + Quoted("back.bin"), "back.bin", flash},
      {"read --format bin " + Quoted("raw.dat"), "raw.dat", flash},
      {"read --format=hex " + Quoted("hex.bin"), "hex.bin", dir_.Read("used.hex")},
  };
  char top[32];
  std::snprintf(top, sizeof top, "top 0x%05zX\n", flash.find_last_not_of('\xFF'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Cli("", "-q " + c.args), 0) << Err();
    EXPECT_EQ(Out(), top);  // the table's last byte
    EXPECT_EQ(Err(), "");
    // Compared inside EXPECT_TRUE, so a failure names the file instead of printing the contents of
    // both.
    EXPECT_TRUE(dir_.Read(c.file) == c.expected) << c.file;
  }
  // A type 02 record with segment 0x1000 moves the base to 0x1000 * 16 = 0x10000, which the table
  // above 64 KiB needs. Its bytes 02 + 02 + 10 add up to 0x14, hence checksum 0xEC.
  EXPECT_NE(dir_.Read("back.hex").find(":020000021000EC\r\n"), std::string::npos);
  // The HEX file loads back to the same image.
  EXPECT_EQ(Cli("", "image " + Quoted("back.hex") + " " + Quoted("loaded.bin")), 0) << Err();
  // back.hex leaves out the blank pages at the end; `image` fills what a file does not set with
  // 0xFF, so the whole flash comes back.
  EXPECT_TRUE(dir_.Read("loaded.bin") == flash);
  // One session each, and the board unchanged.
  EXPECT_TRUE(Events().ends_with("release\nenable\nrelease\nenable\nrelease\n")) << Events();
  EXPECT_TRUE(dir_.Read("board/flash.bin") == flash);

  // A board that does not answer: the reason, and no file.
  EXPECT_EQ(Cli(",no-target", "read " + Quoted("none.hex")), 1);
  EXPECT_EQ(Err(),
            "pelorin-cli: no answer to Programming Enable: echo 0x00 read, 0x53 expected; the "
            "board was released; check that the board is powered, that the programming cable "
            "sits on its header and that the chip's clock runs (the fuses select it)\n");
  // Neither the file nor the .part name beside it may be left by a read that failed.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "none.hex"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "none.hex.part"));
}

TEST_F(ReadbackCommand, AFactoryFreshBoardIsReadWholeAtItsOneMegahertzRate) {
  std::string flash(131072, '\xFF');
  // The 1280 bytes lie at 0x1F000 to 0x1F4FF, near the top of the flash, so the read has to go on
  // above 64 KiB and past a long blank stretch to find them.
  for (int i = 0; i < 5 * 256; ++i) flash[0x1F000 + i] = static_cast<char>(i * 11 + 5);
  flash.replace(0, 2, "\xFF\xCF");  // rjmp .-2: released, the board loops
  PrepareBoard(flash, "");
  // The -v option puts the steps on standard error, where the loop below looks for the rate of
  // each flash read.
  EXPECT_EQ(Cli(",factory", "-v read " + Quoted("fresh.hex")), 0) << Err();
  // Every flash read at the rate for 1 MHz: 1e6 / (16 x 2 clocks x 2).
  int reads = 0;
  std::istringstream steps(Err());
  for (std::string line; std::getline(steps, line);) {
    if (line.find("read flash") == std::string::npos) continue;
    ++reads;
    // The spaces around the number keep a longer one, such as 115625, from matching.
    EXPECT_NE(line.find(" 15625 Bd "), std::string::npos) << line;
  }
  // Without this the test would pass if the step lines were missing or worded differently, since
  // the loop would then check nothing.
  EXPECT_GT(reads, 0) << Err();
  EXPECT_EQ(Events(), "enable\nrelease\n");  // no violation
  EXPECT_EQ(Cli("", "image " + Quoted("fresh.hex") + " " + Quoted("fresh.bin")), 0) << Err();
  EXPECT_TRUE(dir_.Read("fresh.bin") == flash);
}

TEST_F(ReadbackCommand, ALockedChipShowsItsLockAndRefusesTheReadAndTheFuses) {
  std::string flash(131072, '\xFF');
  flash[0] = 0x0C;
  // The line has the form in which the board keeps its own fuses.txt. Lock byte 0xFC has its two
  // lowest bits, LB, at 00, which is lock mode 3.
  PrepareBoard(flash, "low 0xFF high 0xDC extended 0xFD lock 0xFC");
  // The file holds the very byte that is in the flash, so the failure of `verify` below can come
  // from the lock alone and not from a difference.
  dir_.Write("one.hex", ":010000000CF3\r\n:00000001FF\r\n");

  // The lock closes the flash, not the fuse and lock bytes, so `info` still succeeds.
  EXPECT_EQ(Cli("", "info"), 0);
  EXPECT_NE(Out().find("lock byte: 0xFC\n"), std::string::npos) << Out();
  EXPECT_NE(Out().find("lock mode: 3, further programming and verification disabled, fuses "
                       "locked (LB 00)\n"),
            std::string::npos)
      << Out();
  EXPECT_EQ(Cli("", "verify " + Quoted("one.hex")), 1);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Err(),
            "pelorin-cli: the chip is locked (lock mode 3, lock byte 0xFC): its flash cannot be "
            "read back until a chip erase\n");

  // The fuse writes are echoed but refused; the read-back shows it.
  EXPECT_EQ(Cli("", "fuses irc8 --verify"), 1);
  EXPECT_EQ(Out(),
            " ok \n"
            "high fuse: expected 0xDD, read 0xDC\n"
            "low fuse: expected 0xE2, read 0xFF\n"
            "verify failed\n");
  // The upload's chip erase unlocks it.
  EXPECT_EQ(Cli("", "flash " + Quoted("one.hex") + " --verify"), 0) << Err();
  EXPECT_EQ(Out(), " ........\n  ok  \nverify ok\n");
  EXPECT_EQ(Cli("", "fuses irc8 --verify"), 0);
  EXPECT_EQ(Out(), " ok \nverify ok\n");
}

}  // namespace
}  // namespace pelorin
