// `pelorin-cli fuses` as a whole process, on a virtual board.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/cli_run.h"
#include "tests/support/temp_dir.h"

namespace pelorin {
namespace {

using testing::ShellQuoted;

class FusesCommand : public ::testing::Test {
 protected:
  int Cli(const std::string& board, const std::string& args) {
    return testing::RunCli(PELORIN_CLI, board, args, dir_);
  }
  std::string Board(const std::string& options = "") const {
    return testing::FastBoardIn(dir_, options);
  }
  std::string Out() const { return dir_.Read("out.txt"); }
  std::string Err() const { return dir_.Read("err.txt"); }

  testing::TempDir dir_;
};

TEST_F(FusesCommand, PrintsTheResultFieldAndExitsByIt) {
  EXPECT_EQ(Cli(Board(), "fuses irc8"), 0);
  EXPECT_EQ(Out(), " ok \n");
  EXPECT_EQ(Err(), "");
  EXPECT_EQ(dir_.Read("board/fuses.txt"), "low 0xE2 high 0xDD extended 0xFD lock 0xFF\n");

  // Runs on the board that irc8 has just changed, so the low and high bytes must move from 0xE2
  // and 0xDD to 0xFF and 0xDC.
  EXPECT_EQ(Cli(Board(), "fuses bootloader16"), 0);
  EXPECT_EQ(dir_.Read("board/fuses.txt"), "low 0xFF high 0xDC extended 0xFD lock 0xFF\n");
}

// An Intel HEX file with one byte in each of the first eight pages.
std::string EightPages() {
  std::string hex;
  for (int page = 0; page < 8; ++page) {
    char record[32];
    // The record holds one data byte, 0x00, which differs from erased flash. Its checksum is the
    // two's complement of the byte sum, here 1 (the length) plus `page` (the address's high byte):
    // page 7 gives address 0x0700 and 0x100 - 8 = 0xF8.
    std::snprintf(record, sizeof record, ":01%04X0000%02X\r\n", page * 256,
                  (0x100 - 1 - page) & 0xFF);
    hex += record;
  }
  return hex + ":00000001FF\r\n";
}

TEST_F(FusesCommand, AdapterFaultsPrintOneLinePerFailureAndTheFailureText) {
  const std::string kNoAdapter = "FT_Open - Device not found...\n";
  // The reason line after the boxes: the call, where the command got to, what to check.
  // An adapter that never opened drove no line; one that did may hold the board.
  auto reason = [](const std::string& where, const std::string& state,
                   const std::string& hold = "the board may still be held") {
    return "pelorin-cli: the adapter call FT_Open failed (Device not found)" + where + "; " + hold +
           ", its " + state +
           "; check that the board's USB cable is plugged in and that no other program holds the "
           "adapter\n";
  };
  const std::string hex = ShellQuoted(dir_.Write("p.hex", EightPages()));
  struct Case {
    std::string options;
    std::string args;
    std::string out;
    std::string err;
    const char* last_event;  // of the board's events.log
  } cases[] = {
      {",unplugged", "fuses irc8", "Fehler\n",
       kNoAdapter + reason("", "fuses are unchanged", "the board was not touched"), ""},
      {",unplug-after=12", "fuses irc8", "Fehler\n",
       kNoAdapter + kNoAdapter + reason("", "fuses may be partly written"), "release"},
      {",unplug-after=17", "fuses irc8", "Fehler\n",
       kNoAdapter + reason("", "fuses may be partly written"), "release"},
      {",unplugged", "-q flash " + hex, " Fehler\n",
       kNoAdapter + reason("", "flash is unchanged", "the board was not touched"), ""},
      {",unplug-after=14", "-q flash " + hex, " ........\n Fehler\n",
       kNoAdapter + kNoAdapter + reason(" after 2 of 8 pages", "flash is now partly written"),
       "release"},
      // Only the release failed (the read-back left out: its bursts come first).
      {",unplug-after=21", "-q flash --no-verify " + hex, " ........\n Fehler\n",
       kNoAdapter + reason(" after 8 of 8 pages", "flash is written in full"), "release"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args + c.options);
    std::filesystem::remove_all(dir_.File("board"));
    EXPECT_EQ(Cli(Board(c.options), c.args), 1);
    EXPECT_EQ(Out(), c.out);
    EXPECT_EQ(Err(), c.err);
    std::string log = dir_.Read("board/events.log");
    if (log.ends_with('\n')) log.pop_back();
    EXPECT_EQ(log.substr(log.rfind('\n') + 1), c.last_event);
  }
}

// "real" is the default's explicit name: the adapter on the cable (none here).
TEST_F(FusesCommand, RealNamesTheAdapterOnTheCableAsAnEmptyValueDoes) {
  EXPECT_EQ(Cli("", "fuses irc8"), 1);
  // Copied now because the next Cli() call overwrites err.txt.
  const std::string unset = Err();
  EXPECT_TRUE(unset.starts_with("FT_Open - Device not found...\n")) << unset;
  EXPECT_EQ(Cli("real", "fuses irc8"), 1);
  EXPECT_EQ(Err(), unset);
  EXPECT_EQ(Out(), "Fehler\n");
}

TEST_F(FusesCommand, UsageAndBoardMistakesExitWithTwo) {
  EXPECT_EQ(Cli(Board(), "fuses"), 2);
  EXPECT_EQ(Cli(Board(), "fuses 16mhz"), 2);
  EXPECT_EQ(Cli("usb", "fuses irc8"), 2);
  EXPECT_NE(Err().find("PELORIN_BOARD=usb"), std::string::npos) << Err();
  EXPECT_EQ(Cli(Board(",bogus"), "fuses irc8"), 2);
  EXPECT_NE(Err().find("bogus"), std::string::npos) << Err();
  // Looks at the last run alone, the one with the unknown board option.
  EXPECT_EQ(Out(), "");
}

}  // namespace
}  // namespace pelorin
