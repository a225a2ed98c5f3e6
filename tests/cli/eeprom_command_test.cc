// `pelorin-cli eeprom read|write|verify` as whole processes, on virtual
// boards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/avr_programs.h"
#include "tests/support/cli_run.h"
#include "tests/support/temp_dir.h"

namespace pelorin {
namespace {

using testing::RunCommand;
using testing::ShellQuoted;

int CountLines(const std::string& text, const std::string& prefix) {
  int count = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    count += text.compare(at, prefix.size(), prefix) == 0 ? 1 : 0;
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return count;
}

class EepromCommand : public ::testing::Test {
 protected:
  // `options` after the board's folder; unless `real_time`, the board's
  // writes return at once (",fast").
  int Cli(const std::string& options, const std::string& args, bool real_time = false) {
    const std::string board =
        real_time ? "virtual:" + dir_.File("board") + options : testing::FastBoardIn(dir_, options);
    return testing::RunCli(PELORIN_CLI, board, "-q eeprom " + args, dir_);
  }
  std::string Quoted(const std::string& name) const { return ShellQuoted(dir_.File(name)); }
  std::string Out() const { return dir_.Read("out.txt"); }
  std::string Err() const { return dir_.Read("err.txt"); }
  std::string Events() const { return dir_.Read("board/events.log"); }

  testing::TempDir dir_;
};

TEST_F(EepromCommand, AnAvrObjcopyEepromFileIsWrittenAndReadBackByteExactAtEachClock) {
  ASSERT_NE(testing::BuildEepromProgram(dir_), "");
  const std::string eep = dir_.Read("eemem.eep");
  ASSERT_EQ(CountLines(eep, ":10"), 256);  // the whole 4 KiB, in 16-byte records
  std::string bin(4096, '\0');
  bin.replace(0, std::string(testing::kEepromMessage).size(), testing::kEepromMessage);
  // A new board at 16 MHz, in real time and not; a factory-fresh chip at 1 MHz.
  struct Case {
    const char* options;
    bool real_time;
  } cases[] = {{"", true}, {"", false}, {",factory", false}};
  for (const auto& [options, real_time] : cases) {
    SCOPED_TRACE(std::string(options) + (real_time ? " real time" : ""));
    std::filesystem::remove_all(dir_.path() / "board");
    EXPECT_EQ(Cli(options, "write " + Quoted("eemem.eep") + " --verify", real_time), 0) << Err();
    EXPECT_EQ(Out(), "eeprom written: 512 of 512 pages (0 erased already)\nverify ok\n");
    EXPECT_EQ(Err(), "");
    EXPECT_EQ(CountLines(Events(), "eeprom page "), 512);
    EXPECT_EQ(CountLines(Events(), "violation"), 0) << Events().substr(0, 2000);
    EXPECT_TRUE(dir_.Read("board/eeprom.bin") == bin);

    EXPECT_EQ(Cli(options, "read " + Quoted("back.eep"), real_time), 0) << Err();
    EXPECT_EQ(Out(), "eeprom read: 4096 bytes\n");
    EXPECT_TRUE(dir_.Read("back.eep") == eep);
    EXPECT_EQ(Cli(options, "read " + Quoted("back.bin")), 0) << Err();
    EXPECT_TRUE(dir_.Read("back.bin") == bin);
    EXPECT_EQ(Cli(options, "verify " + Quoted("back.bin")), 0) << Err();
    EXPECT_EQ(Out(), "verify ok\n");
  }
}

// Adapters of 8 and 32 line images a baud, on boards at 16 and 1 MHz, in
// real time: whether a phase's pace is timed (the page writes) or not (the
// reads at 16 MHz, at rates for 32), no SCK phase is too short for the
// chip's clock and every byte lands and reads back.
TEST_F(EepromCommand, AtEveryAdapterPaceTheWriteAndReadKeepTheChipsSckLimits) {
  std::string bin(4096, '\0');
  for (std::size_t i = 0; i < bin.size(); ++i) bin[i] = static_cast<char>(i * 7 + 3);
  dir_.Write("e.bin", bin);
  for (const char* options :
       {",states-per-baud=32", ",states-per-baud=8", ",factory,states-per-baud=32"}) {
    SCOPED_TRACE(options);
    std::filesystem::remove_all(dir_.path() / "board");
    EXPECT_EQ(Cli(options, "write " + Quoted("e.bin") + " --verify", true), 0) << Err();
    EXPECT_EQ(Out(), "eeprom written: 512 of 512 pages (0 erased already)\nverify ok\n");
    EXPECT_EQ(Cli(options, "read " + Quoted("back.bin"), true), 0) << Err();
    EXPECT_TRUE(dir_.Read("back.bin") == bin);
    EXPECT_EQ(CountLines(Events(), "eeprom page "), 512);
    EXPECT_EQ(CountLines(Events(), "violation"), 0) << Events().substr(0, 2000);
  }
}

// Write and read-back are two phases, each counting its own pages (the
// EEPROM's 512 for a whole file), not one of 1,024 pages and 8 KiB.
TEST_F(EepromCommand, AWriteWithVerifyShowsTheWriteAndTheReadBackAsPhasesOfTheirOwn) {
  dir_.Write("full.bin", std::string(4096, '\x5A'));
  dir_.Write("one.hex", ":020000000102FB\r\n:00000001FF\r\n");  // one page, written and read
  struct Case {
    const char* file;
    const char* out;
    std::vector<std::string> lines;
  } cases[] = {
      {"full.bin",
       "eeprom written: 512 of 512 pages (0 erased already)\nverify ok\n",
       {"eeprom write: 512 pages\n", "eeprom write: 512 of 512 pages, 4096 bytes",
        "eeprom verify: 512 pages\n", "eeprom verify: 512 of 512 pages, 4096 bytes"}},
      {"one.hex",
       "eeprom written: 1 of 512 pages (0 erased already, 511 not in the file)\nverify ok\n",
       {"eeprom write: 1 pages\n", "eeprom write: 1 of 1 pages, 8 bytes",
        "eeprom verify: 1 pages\n", "eeprom verify: 1 of 1 pages, 8 bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::filesystem::remove_all(dir_.path() / "board");
    ASSERT_EQ(
        RunCommand("PELORIN_BOARD=" + ShellQuoted("virtual:" + dir_.File("board") + ",fast") + " " +
                   ShellQuoted(PELORIN_CLI) + " eeprom write " + Quoted(c.file) + " --verify >" +
                   ShellQuoted(dir_.File("out.txt")) + " 2>" + ShellQuoted(dir_.File("err.txt"))),
        0)
        << Err();
    for (const std::string& line : c.lines) {
      EXPECT_NE(Err().find(line), std::string::npos) << line << "\n" << Err();
    }
    EXPECT_EQ(Err().find("1024"), std::string::npos) << Err();
    EXPECT_EQ(Out(), c.out);
  }
}

TEST_F(EepromCommand, OnlyTheBytesTheFileHoldsAreWrittenAndCompared) {
  // The chip's EEPROM holds a pattern; the file holds 16 bytes at 0x100.
  std::string chip(4096, '\0');
  for (std::size_t i = 0; i < chip.size(); ++i) chip[i] = static_cast<char>(i * 7 + 3);
  std::filesystem::create_directories(dir_.path() / "board");
  dir_.Write("board/eeprom.bin", chip);
  dir_.Write("sixteen.hex", ":10010000000102030405060708090A0B0C0D0E0F77\r\n:00000001FF\r\n");
  EXPECT_EQ(Cli("", "write " + Quoted("sixteen.hex") + " --verify"), 0) << Err();
  EXPECT_EQ(Out(),
            "eeprom written: 2 of 512 pages (0 erased already, 510 not in the file)\nverify ok\n");
  EXPECT_EQ(Events(), "enable\neeprom page 0x0100\neeprom page 0x0108\nrelease\n");
  std::string expected = chip;
  for (int i = 0; i < 16; ++i) expected[0x100 + i] = static_cast<char>(i);
  EXPECT_TRUE(dir_.Read("board/eeprom.bin") == expected);

  // A byte outside the file's changes: verify does not see it; one inside
  // does.
  std::string changed = expected;
  changed[0x0FF] = 0x55;
  changed[0x110] = 0x55;
  dir_.Write("board/eeprom.bin", changed);
  EXPECT_EQ(Cli("", "verify " + Quoted("sixteen.hex")), 0) << Err();
  EXPECT_EQ(Out(), "verify ok\n");
  changed[0x10A] = 0x42;
  dir_.Write("board/eeprom.bin", changed);
  EXPECT_EQ(Cli("", "verify " + Quoted("sixteen.hex")), 1);
  EXPECT_EQ(Out(), "0x10A: expected 0x0A, read 0x42\nverify failed: 1 of 512 pages differ\n");

  // Three bytes inside a page: the page's other five keep theirs.
  dir_.Write("three.hex", ":03020300ABCDEF91\r\n:00000001FF\r\n");
  EXPECT_EQ(Cli("", "write " + Quoted("three.hex")), 0) << Err();
  changed[0x203] = '\xAB';
  changed[0x204] = '\xCD';
  changed[0x205] = '\xEF';
  EXPECT_TRUE(dir_.Read("board/eeprom.bin") == changed);

  // A raw file of 4 KiB holds every byte: all of them are written.
  dir_.Write("all.bin", std::string(4096, '\x11'));
  EXPECT_EQ(Cli("", "write " + Quoted("all.bin")), 0) << Err();
  EXPECT_EQ(Out(), "eeprom written: 512 of 512 pages (0 erased already)\n");
  EXPECT_TRUE(dir_.Read("board/eeprom.bin") == std::string(4096, '\x11'));
}

TEST_F(EepromCommand, BlankPagesAreWrittenOnlyWhereTheChipIsNotErased) {
  // Page 3 of the chip holds data; the file holds two bytes in page 0 and
  // 0xFF in pages 3 and 4, which the chip holds erased.
  std::string chip(4096, '\xFF');
  chip[3 * 8 + 5] = 0x42;
  std::filesystem::create_directories(dir_.path() / "board");
  dir_.Write("board/eeprom.bin", chip);
  dir_.Write("two.hex",
             ":020000000102FB\r\n:10001800FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE8\r\n:00000001FF\r\n");
  // Three pages' worth: the rates for 32 line states a baud, untimed.
  EXPECT_EQ(Cli("", "write " + Quoted("two.hex") + " --verify --json"), 0) << Err();
  EXPECT_EQ(Out(),
            std::string(R"({"command": "eeprom write", "ok": true, "exit_status": 0, "file": ")") +
                dir_.File("two.hex") + "\"" +
                R"(, "bytes": 4096, "pages": 512, "read_rate": 83333, )"
                R"("write_rate": 133333, "pages_written": 2, "pages_skipped": 1, )"
                R"("pages_not_in_file": 509, "verify": true, "pages_compared": 3, )"
                R"("differing_pages": 0, "differences": []})"
                "\n");
  EXPECT_EQ(Events(), "enable\neeprom page 0x0000\neeprom page 0x0018\nrelease\n");
  std::string expected(4096, '\xFF');
  expected[0] = 0x01;
  expected[1] = 0x02;
  EXPECT_TRUE(dir_.Read("board/eeprom.bin") == expected);

  // The chip differs in page 3 again: verify lists it.
  chip = expected;
  chip[3 * 8 + 5] = 0x42;
  dir_.Write("board/eeprom.bin", chip);
  EXPECT_EQ(Cli("", "verify " + Quoted("two.hex")), 1);
  EXPECT_EQ(Out(), "0x01D: expected 0xFF, read 0x42\nverify failed: 1 of 512 pages differ\n");
}

TEST_F(EepromCommand, FilesOutsideTheEepromAreRefusedBeforeTheBoardIsTouched) {
  dir_.Write("high.hex", ":020000000102FB\r\n:01100000AA45\r\n:00000001FF\r\n");
  dir_.Write("big.bin", std::string(4097, '\0'));
  dir_.Write("bad.hex", ":02000000010200\r\n:00000001FF\r\n");
  struct Case {
    std::string args;
    std::string err;
  } cases[] = {
      {"write " + Quoted("high.hex"),
       dir_.File("high.hex") +
           ", line 2: data at 0x01000 to 0x01000 lies outside the EEPROM (0x000 to 0xFFF)\n"},
      {"verify " + Quoted("big.bin"),
       "'" + dir_.File("big.bin") + "' is too large for the EEPROM (4097 bytes; it holds 4096)\n"},
      {"write " + Quoted("bad.hex"), dir_.File("bad.hex") + ", line 1: "},
      {"write " + Quoted("missing.hex"),
       "pelorin-cli: cannot open '" + dir_.File("missing.hex") + "': No such file or directory\n"},
      {"write", "usage: pelorin-cli eeprom read|write|verify FILE"},
      {"read " + Quoted("x.hex") + " --verify", "pelorin-cli: --verify is for eeprom write"},
      {"erase " + Quoted("x.hex"), "pelorin-cli: unknown eeprom action 'erase'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Cli("", c.args), 2);
    EXPECT_TRUE(Err().starts_with(c.err)) << Err();
    EXPECT_EQ(Out(), "");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "board"));
  }
  EXPECT_EQ(Cli("", "--help"), 0);
  EXPECT_TRUE(Out().starts_with("usage: pelorin-cli eeprom read|write|verify FILE")) << Out();
}

TEST_F(EepromCommand, AdapterFaultsSayWhyAndWriteNothing) {
  dir_.Write("e.hex", ":020000000102FB\r\n:00000001FF\r\n");
  const std::string kNoAdapter = "FT_Open - Device not found...\n";
  const std::string kWriteFailed = "FT_Write - General IO error...\n";
  const std::string kNoAnswer =
      "pelorin-cli: no answer to Programming Enable: echo 0x00 read, 0x53 expected; the board "
      "was released; check that the board is powered, that the programming cable sits on its "
      "header and that the chip's clock runs (the fuses select it)\n";
  const std::string kAdapterFailed =
      "the adapter call FT_Open failed (Device not found); check that the board's USB cable is "
      "plugged in and that no other program holds the adapter\n";
  const std::string kOutOfStep =
      "pelorin-cli: the board's answers were out of step (an instruction was not echoed)\n";
  const std::string kNotRead = "pelorin-cli: the board could not be read: " + kAdapterFailed;
  const std::string kNotWritten = "pelorin-cli: the EEPROM could not be written: " + kAdapterFailed;
  // Pulled within the command's one open: the next burst's write fails.
  const std::string kPulled =
      "the adapter call FT_Write failed (General IO error); check that the board's USB cable is "
      "plugged in and that no other program holds the adapter\n";
  struct Case {
    const char* options;
    const char* command;
    std::string err;
  } cases[] = {
      {",no-target", "write", kNoAnswer},
      {",no-target", "read", kNoAnswer},
      {",no-target", "verify", kNoAnswer},
      // Read Lock bits comes back with byte 1's echo wrong.
      {",garble-echo=0x58", "write", kOutOfStep},
      {",garble-echo=0x58", "read", kOutOfStep},
      {",garble-echo=0x58", "verify", kOutOfStep},
      {",unplugged", "write", kNoAdapter + kNotWritten},
      {",unplugged", "read", kNoAdapter + kNotRead},
      {",unplugged", "verify", kNoAdapter + kNotRead},
      // Pulled after the chip answered (the entry's five bursts and the
      // chip's bytes), within the command's one open: at the first page's or
      // the reads' write (one page's worth, and at 16 MHz any reads, time no
      // pace), then the release's open.
      {",unplug-after=6", "write",
       kWriteFailed + kNoAdapter + "pelorin-cli: the EEPROM could not be written: " + kPulled},
      {",unplug-after=6", "read",
       kWriteFailed + kNoAdapter + "pelorin-cli: the board could not be read: " + kPulled},
      {",unplug-after=6", "verify",
       kWriteFailed + kNoAdapter + "pelorin-cli: the board could not be read: " + kPulled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + c.options);
    std::filesystem::remove_all(dir_.path() / "board");
    EXPECT_EQ(Cli(c.options, std::string(c.command) + " " + Quoted("e.hex")), 1);
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(Err(), c.err);
    EXPECT_EQ(CountLines(Events(), "eeprom page"), 0);
    EXPECT_TRUE(dir_.Read("board/eeprom.bin") == std::string(4096, '\xFF'));
  }
  // A read that fails leaves the file alone.
  EXPECT_EQ(dir_.Read("e.hex"), ":020000000102FB\r\n:00000001FF\r\n");
}

TEST_F(EepromCommand, ASlowPageIsWaitedOutAndAStuckOneFailsNamingIt) {
  std::string bytes(4096, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 5 + 1);
  dir_.Write("e.bin", bytes);
  // Page 0x100 keeps the chip busy 20 ms instead of 3.6: the poll waits.
  EXPECT_EQ(Cli(",slow-eeprom=0x100", "write " + Quoted("e.bin") + " --verify"), 0) << Err();
  EXPECT_EQ(Out(), "eeprom written: 512 of 512 pages (0 erased already)\nverify ok\n");
  EXPECT_EQ(Err(), "");
  EXPECT_EQ(CountLines(Events(), "violation"), 0) << Events().substr(0, 2000);
  EXPECT_TRUE(dir_.Read("board/eeprom.bin") == bytes);

  // For a minute: the write gives it up, names it and counts the pages
  // before it; no page after it is written.
  std::filesystem::remove_all(dir_.path() / "board");
  EXPECT_EQ(Cli(",stuck-eeprom=0x100", "write " + Quoted("e.bin") + " --verify"), 1);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Err(),
            "pelorin-cli: EEPROM page 0x100 (bytes 0x100-0x107) did not end its write within "
            "48.6 ms (Poll RDY/BSY): it may not be written; 32 of 512 pages written\n");
  EXPECT_EQ(CountLines(Events(), "eeprom page "), 33);
  EXPECT_EQ(CountLines(Events(), "eeprom page 0x0108"), 0);
  const std::string held = dir_.Read("board/eeprom.bin");
  EXPECT_TRUE(held.substr(0, 0x100) == bytes.substr(0, 0x100));
  EXPECT_TRUE(held.substr(0x108) == std::string(4096 - 0x108, '\xFF'));
}

}  // namespace
}  // namespace pelorin
