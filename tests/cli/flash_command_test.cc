// `pelorin-cli flash` as a whole process, on a virtual board.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/cli_run.h"
#include "tests/support/temp_dir.h"

namespace pelorin {
namespace {

using testing::ShellQuoted;

// Runs the flash command through the shell on a virtual board in a temporary folder, then checks
// the exit status, both output streams and what the board's own files recorded. Status 0 goes with
// a written board, 1 with failed programming, 2 with a file or usage mistake. These records are
// the good input: 16 bytes at 0x0000 and two at 0x0010, so 18 bytes within the first 256-byte
// page.
constexpr const char* kTwoRecords =
    ":100000000C945C000C9479000C9479000C947900A9\r\n"
    ":020010000102EB\r\n"
    ":00000001FF\r\n";

class FlashCommand : public ::testing::Test {
 protected:
  int Cli(const std::string& options, const std::string& args) {
    return testing::RunCli(PELORIN_CLI, testing::FastBoardIn(dir_, options), "flash " + args, dir_);
  }
  std::string Quoted(const std::string& name) const { return ShellQuoted(dir_.File(name)); }
  std::string Out() const { return dir_.Read("out.txt"); }
  std::string Err() const { return dir_.Read("err.txt"); }

  testing::TempDir dir_;
};

TEST_F(FlashCommand, PrintsTheListingThenTheResultTextsAndProgramsTheBoard) {
  dir_.Write("p.hex", kTwoRecords);
  EXPECT_EQ(Cli("", Quoted("p.hex") + " --listing"), 0);
  EXPECT_EQ(Out(),
            "\n"
            "0000  0C 94 5C 00 0C 94 79 00 0C 94 79 00 0C 94 79 00\n"
            "0010  01 02\n"
            " ........\n"
            "  ok  \n");
  // Standard error is no terminal: a line per phase, its figures at its end.
  EXPECT_TRUE(Err().starts_with("erase\nerase: ")) << Err();
  // The page is written whole, hence 256 bytes for 18 bytes of data. The elapsed time varies, so
  // the expected text stops at "in ".
  EXPECT_NE(Err().find("\nwrite: 1 pages\nwrite: 1 of 1 pages, 256 bytes in "), std::string::npos)
      << Err();
  const auto flash = dir_.ReadBytes("board/flash.bin");
  ASSERT_EQ(flash.size(), 131072u);
  EXPECT_EQ(flash[0x00], 0x0C);
  // 0x11 is the last byte of the second record (0x0010 + 1); 0x12 lies just past it and reads as
  // erased flash, 0xFF.
  EXPECT_EQ(flash[0x11], 0x02);
  EXPECT_EQ(flash[0x12], 0xFF);

  EXPECT_EQ(Cli("", Quoted("p.hex")), 0);
  EXPECT_EQ(Out(), " ........\n  ok  \n");
}

TEST_F(FlashCommand, FailedProgrammingExitsWithOneAndSaysWhy) {
  dir_.Write("p.hex", kTwoRecords);
  EXPECT_EQ(Cli(",no-target", Quoted("p.hex")), 1);
  EXPECT_EQ(Out(), " Fehler\n");
  // Compared in full: this run has no -q, so a progress line from the erase phase would make it
  // fail.
  EXPECT_EQ(Err(),
            "pelorin-cli: no answer to Programming Enable: echo 0x00 read, 0x53 expected; the "
            "board was released, its flash is unchanged; check that the board is powered, that "
            "the programming cable sits on its header and that the chip's clock runs (the fuses "
            "select it)\n");
}

TEST_F(FlashCommand, FileProblemsExitWithTwoAndLeaveTheBoardAlone) {
  const std::string broken = dir_.Write("broken.hex", ":0400000001020304F2\r\n:10000000zz\r\n");
  const std::string missing = dir_.File("missing.hex");
  const std::string broken_box = broken + ", line 2: ";
  struct Case {
    std::string args;
    std::string out;
    std::string err_start;
  } cases[] = {
      {Quoted("broken.hex"), "", broken_box},
      // The listing as far as the broken line, as `listing` prints it.
      {Quoted("broken.hex") + " --listing", "\n0000  01 02 03 04\n", broken_box},
      {Quoted("missing.hex"), "",
       "pelorin-cli: cannot open '" + missing + "': No such file or directory\n"},
      {"/dev/zero --listing", "", "'/dev/zero' is not a regular file\n"},
      {"", "", "usage: pelorin-cli flash FILE [--listing] [--no-verify] [--fast] [--json]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Cli("", c.args), 2);
    EXPECT_EQ(Out(), c.out);
    EXPECT_TRUE(Err().starts_with(c.err_start)) << Err();
  }
  EXPECT_EQ(dir_.Read("board/events.log"), "");
}

// The pages are read back by default: a board that does not keep one of
// them (corrupt-page=) fails the command, naming the page; --fast reads back
// too; --no-verify is the old "ok".
TEST_F(FlashCommand, WhatWasWrittenIsReadBackByDefaultAndABadPageFailsNamingIt) {
  dir_.Write("p.hex", kTwoRecords);
  struct Case {
    const char* options;  // of the command, after FILE
    int status;
    std::string out;
  } cases[] = {
      {"", 1,
       " ........\n Fehler\n0x00000: expected 0x0C, read 0x0D\nverify failed: 1 of 1 pages "
       "differ\n"},
      {" --fast", 1,
       " ........\n Fehler\n0x00000: expected 0x0C, read 0x0D\nverify failed: 1 of 1 pages "
       "differ\n"},
      {" --no-verify", 0, " ........\n  ok  \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::filesystem::remove_all(dir_.path() / "board");
    EXPECT_EQ(Cli(",corrupt-page=0x0000", "-q " + Quoted("p.hex") + c.options), c.status) << Err();
    EXPECT_EQ(Out(), c.out);
  }
  // A board that keeps its pages: "  ok  " alone, or "verify ok" after it
  // with --verify.
  std::filesystem::remove_all(dir_.path() / "board");
  EXPECT_EQ(Cli("", "-q " + Quoted("p.hex")), 0) << Err();
  EXPECT_EQ(Out(), " ........\n  ok  \n");
  EXPECT_EQ(Cli("", "-q " + Quoted("p.hex") + " --verify"), 0) << Err();
  EXPECT_EQ(Out(), " ........\n  ok  \nverify ok\n");
  EXPECT_EQ(Cli("", "-q " + Quoted("p.hex") + " --verify --no-verify"), 2);
}

// Raw images both ways: what `read` writes for FILE.bin (any case) is what
// flash, verify and image take back, by the name or by --format bin; a
// .bin name holding HEX loads with --format hex; a raw file larger than
// the flash is refused before the board is touched. (Any bytes are a raw
// image: a .bin name holding HEX text loads as one unless told.)
TEST_F(FlashCommand, RawImagesGoBothWaysByNameInAnyCaseOrByFormat) {
  std::string raw(131072, '\xFF');
  for (int i = 0; i < 600; ++i) raw[0x1F000 + i] = static_cast<char>(i * 13 + 7);
  raw[0x00000] = '\x0C';
  dir_.Write("image.BIN", raw);
  const std::string board = ShellQuoted("virtual:" + dir_.File("board") + ",fast");
  const std::string cli = "PELORIN_BOARD=" + board + " " + ShellQuoted(PELORIN_CLI) + " -q ";
  auto run = [&](const std::string& args) {
    return testing::RunCommand(cli + args + " >" + Quoted("out.txt") + " 2>" + Quoted("err.txt"));
  };
  ASSERT_EQ(Cli("", "-q " + Quoted("image.BIN")), 0) << Err();
  EXPECT_TRUE(dir_.Read("board/flash.bin") == raw);
  for (const std::string& args :
       {"verify " + Quoted("image.BIN"), "verify --format bin " + Quoted("image.dat")}) {
    SCOPED_TRACE(args);
    dir_.Write("image.dat", raw);
    EXPECT_EQ(run(args), 0) << Err();
    EXPECT_EQ(Out(), "verify ok\n");
  }
  // read writes raw for .Bin as for .bin; image takes it back.
  EXPECT_EQ(run("read " + Quoted("back.Bin")), 0) << Err();
  EXPECT_TRUE(dir_.Read("back.Bin") == raw);
  EXPECT_EQ(run("eeprom read " + Quoted("e.BIN")), 0) << Err();
  EXPECT_EQ(dir_.Read("e.BIN").size(), 4096u);
  EXPECT_EQ(run("image " + Quoted("back.Bin") + " " + Quoted("again.bin")), 0) << Err();
  EXPECT_EQ(Out(), "top 0x1F257\n");
  EXPECT_TRUE(dir_.Read("again.bin") == raw);
  // HEX in a .bin name, by --format hex.
  dir_.Write("hex.bin", kTwoRecords);
  EXPECT_EQ(run("image --format hex " + Quoted("hex.bin") + " " + Quoted("hex.img")), 0) << Err();
  EXPECT_EQ(Out(), "top 0x00011\n");
  EXPECT_EQ(run("image --format raw " + Quoted("hex.bin") + " " + Quoted("x.img")), 2);
  EXPECT_EQ(Err(), "pelorin-cli: unknown format 'raw' for image (hex or bin)\n");
  // Larger than the flash: refused, the board left alone.
  dir_.Write("big.bin", std::string(131073, '\0'));
  std::filesystem::remove(dir_.path() / "board/events.log");
  EXPECT_EQ(Cli("", "-q " + Quoted("big.bin")), 2);
  EXPECT_EQ(Err(), "'" + dir_.File("big.bin") + "' is larger than the 131072 bytes of the flash\n");
  EXPECT_EQ(dir_.Read("board/events.log"), "");
}

}  // namespace
}  // namespace pelorin
