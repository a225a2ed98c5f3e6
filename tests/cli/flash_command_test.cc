// `pelorin-cli flash` as a whole process, on a virtual board.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/cli_run.h"
#include "tests/support/temp_dir.h"

namespace pelorin {
namespace {

using testing::ShellQuoted;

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
  EXPECT_NE(Err().find("\nwrite: 1 pages\nwrite: 1 of 1 pages, 256 bytes in "), std::string::npos)
      << Err();
  const auto flash = dir_.ReadBytes("board/flash.bin");
  ASSERT_EQ(flash.size(), 131072u);
  EXPECT_EQ(flash[0x00], 0x0C);
  EXPECT_EQ(flash[0x11], 0x02);
  EXPECT_EQ(flash[0x12], 0xFF);

  EXPECT_EQ(Cli("", Quoted("p.hex")), 0);
  EXPECT_EQ(Out(), " ........\n  ok  \n");
}

TEST_F(FlashCommand, FailedProgrammingExitsWithOneAndSaysWhy) {
  dir_.Write("p.hex", kTwoRecords);
  EXPECT_EQ(Cli(",no-target", Quoted("p.hex")), 1);
  EXPECT_EQ(Out(), " Fehler\n");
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
      {"", "", "usage: pelorin-cli flash FILE [--listing] [--verify] [--fast] [--json]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Cli("", c.args), 2);
    EXPECT_EQ(Out(), c.out);
    EXPECT_TRUE(Err().starts_with(c.err_start)) << Err();
  }
  EXPECT_EQ(dir_.Read("board/events.log"), "");
}

}  // namespace
}  // namespace pelorin
