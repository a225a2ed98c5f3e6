// `pelorin-cli fuses set`, `erase` and `lock` as whole processes, on
// virtual boards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/cli_run.h"
#include "tests/support/temp_dir.h"

namespace pelorin {
namespace {

using testing::RunCommand;
using testing::ShellQuoted;

class ChipCommand : public ::testing::Test {
 protected:
  int Cli(const std::string& options, const std::string& args) {
    return testing::RunCli(PELORIN_CLI, testing::FastBoardIn(dir_, options), args, dir_);
  }
  std::string Out() const { return dir_.Read("out.txt"); }
  std::string Err() const { return dir_.Read("err.txt"); }
  std::string Fuses() const { return dir_.Read("board/fuses.txt"); }
  std::string Events() const { return dir_.Read("board/events.log"); }
  bool OutHas(const std::string& text) const { return Out().find(text) != std::string::npos; }

  testing::TempDir dir_;
};

constexpr const char* kReadyFuses = "low 0xFF high 0xDC extended 0xFD lock 0xFF\n";

TEST_F(ChipCommand, FusesSetRefusesValuesThatLoseTheBoardWithOneLineEachAndWritesNothing) {
  const std::string no_clock =
      ": the chip would have no clock, would not run and could not be reached again\n";
  struct Case {
    const char* args;
    std::string err;
  } cases[] = {
      {"--low 0xE0",
       "pelorin-cli: low fuse 0xE0: CKSEL 0000 selects external clock (the board has none)" +
           no_clock},
      {"--low 0xF1",
       "pelorin-cli: low fuse 0xF1: CKSEL 0001 selects reserved setting (no clock)" + no_clock},
      {"--low 0xE5 --high 0xD9",
       "pelorin-cli: low fuse 0xE5: CKSEL 0101 selects low-frequency crystal oscillator (the "
       "board has no 32 kHz crystal)" +
           no_clock},
      {"--low 0xE3",
       "pelorin-cli: low fuse 0xE3: a CPU clock of 128 kHz (internal 128 kHz oscillator) needs "
       "SCK phases longer than 15.62 us, but the tool's entry clocks phases of 6.51 us (one line "
       "image at 9600): the board could never be reached again\n"},
      {"--extended 0xF8",
       "pelorin-cli: extended fuse 0xF8: BODLEVEL 000 selects reserved setting: what the "
       "brown-out detector would do is undefined (111 disabled, 110 1.8 V, 101 2.7 V, 100 4.3 "
       "V)\n"},
      {"--extended 0xFB --low 0xF1",
       "pelorin-cli: low fuse 0xF1: CKSEL 0001 selects reserved setting (no clock)" + no_clock +
           "pelorin-cli: extended fuse 0xFB: BODLEVEL 011 selects reserved setting: what the "
           "brown-out detector would do is undefined (111 disabled, 110 1.8 V, 101 2.7 V, 100 "
           "4.3 V)\n"},
      // SPIEN is named as ignored, beside the refusal.
      {"--low 0x63 --high 0xFC",
       "pelorin-cli: high fuse 0xFC: SPIEN (bit 5) cannot be changed by serial programming; the "
       "chip ignores it and keeps serial programming enabled\n"
       "pelorin-cli: low fuse 0x63: a CPU clock of 16 kHz (internal 128 kHz oscillator) needs "
       "SCK phases longer than 125.00 us, but the tool's entry clocks phases of 6.51 us (one "
       "line image at 9600): the board could never be reached again\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Cli("", std::string("fuses set ") + c.args), 2);
    EXPECT_EQ(Err(), c.err + "pelorin-cli: nothing written (--force writes these values)\n");
    EXPECT_EQ(Out(), "");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "board"));
  }
  for (const char* args : {"", "--low", "--low 0x123", "--low E2", "--lowest 0xE2"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Cli("", std::string("fuses set ") + args), 2);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "board"));
  }
}

TEST_F(ChipCommand, FusesSetWritesOnlyTheGivenBytesExactly) {
  struct Case {
    const char* args;
    const char* fuses;  // fuses.txt afterwards, on a new board
    const char* events;
  } cases[] = {
      {"--low 0xE2", "low 0xE2 high 0xDC extended 0xFD lock 0xFF\n",
       "enable\nfuse low 0xE2\nrelease\n"},
      {"--high 0xD4 --verify", "low 0xFF high 0xD4 extended 0xFD lock 0xFF\n",
       "enable\nfuse high 0xD4\nrelease\n"},
      {"--extended 0xFC", "low 0xFF high 0xDC extended 0xFC lock 0xFF\n",
       "enable\nfuse extended 0xFC\nrelease\n"},
      {"--extended 0xFE --low 0x7F --high 0x99 --verify",
       "low 0x7F high 0x99 extended 0xFE lock 0xFF\n",
       "enable\nfuse low 0x7F\nfuse high 0x99\nfuse extended 0xFE\nrelease\n"},
      // The chip keeps SPIEN programmed and the extended fuse's unused bits
      // set: --verify expects what the chip keeps.
      {"--high 0xFC --extended 0x05 --verify", "low 0xFF high 0xDC extended 0xFD lock 0xFF\n",
       "enable\nfuse high 0xDC\nfuse extended 0xFD\nrelease\n"},
      // Refused values, written after --force says what they risk.
      {"--extended 0xF8 --force", "low 0xFF high 0xDC extended 0xF8 lock 0xFF\n",
       "enable\nfuse extended 0xF8\nrelease\n"},
      {"--low 0xE3 --force", "low 0xE3 high 0xDC extended 0xFD lock 0xFF\n",
       "enable\nfuse low 0xE3\nrelease\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::filesystem::remove_all(dir_.path() / "board");
    EXPECT_EQ(Cli("", std::string("fuses set ") + c.args), 0) << Err();
    EXPECT_EQ(Fuses(), c.fuses);
    EXPECT_EQ(Events(), c.events);
    EXPECT_EQ(Out().ends_with("verify ok\n"),
              std::string(c.args).find("--verify") != std::string::npos)
        << Out();
  }
  EXPECT_TRUE(Err().starts_with("pelorin-cli: --force: writing all the same: low fuse 0xE3: "))
      << Err();
  // `info` shows the new values; the command printed the same facts.
  std::filesystem::remove_all(dir_.path() / "board");
  ASSERT_EQ(Cli("", "fuses set --low 0xE2 --high 0xD4 --json"), 0) << Err();
  const std::string kSetHead = R"({"command": "fuses set", "ok": true, "exit_status": 0, )";
  EXPECT_TRUE(Out().starts_with(kSetHead + R"("signature": "0x1E 0x97 0x05")")) << Out();
  EXPECT_NE(Out().find("\"low_fuse\": \"0xE2\", \"high_fuse\": \"0xD4\""), std::string::npos);
  const std::string printed = Out().substr(kSetHead.size());
  ASSERT_EQ(Cli("", "info --json"), 0);
  EXPECT_EQ(Out(), R"({"command": "info", "ok": true, "exit_status": 0, )" + printed);
  EXPECT_EQ(Cli("", "fuses set --help"), 0);
  EXPECT_TRUE(Out().starts_with("usage: pelorin-cli fuses set")) << Out();
}

TEST_F(ChipCommand, ChipEraseKeepsTheEepromOnlyWithEesaveProgrammed) {
  std::string eeprom(4096, '\0');
  eeprom[100] = 0x11;
  struct Case {
    const char* high;
    bool kept;
    const char* out;
  } cases[] = {
      {"0xDC", false,
       "erase ok: flash erased, EEPROM erased, lock bits cleared (lock byte 0xFF)\n"},
      {"0xD4", true,
       "erase ok: flash erased, EEPROM kept (EESAVE programmed), lock bits cleared (lock byte "
       "0xFF)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.high);
    std::filesystem::remove_all(dir_.path() / "board");
    std::filesystem::create_directories(dir_.path() / "board");
    dir_.Write("board/eeprom.bin", eeprom);
    dir_.Write("board/flash.bin", std::string(131072, '\x0C'));
    dir_.Write("board/fuses.txt",
               std::string("low 0xFF high ") + c.high + " extended 0xFD lock 0xFC\n");
    EXPECT_EQ(Cli("", "erase"), 0) << Err();
    EXPECT_EQ(Out(), c.out);
    EXPECT_TRUE(dir_.Read("board/eeprom.bin") == (c.kept ? eeprom : std::string(4096, '\xFF')));
    EXPECT_TRUE(dir_.Read("board/flash.bin") == std::string(131072, '\xFF'));
    EXPECT_EQ(Fuses(), std::string("low 0xFF high ") + c.high + " extended 0xFD lock 0xFF\n");
    EXPECT_EQ(Events(), "enable\nerase\nrelease\n");
  }
}

TEST_F(ChipCommand, LockModeThreeRefusesReadingAndProgrammingUntilAnErase) {
  dir_.Write("one.hex", ":010000000CF3\r\n:00000001FF\r\n");
  ASSERT_EQ(Cli("", "flash " + ShellQuoted(dir_.File("one.hex"))), 0);
  EXPECT_EQ(Cli("", "lock 2"), 0) << Err();
  EXPECT_TRUE(OutHas("lock mode: 2, further programming of flash and EEPROM disabled")) << Out();
  EXPECT_EQ(Cli("", "lock 3"), 0) << Err();
  EXPECT_TRUE(OutHas("lock byte: 0xFC\n")) << Out();
  EXPECT_EQ(Fuses(), "low 0xFF high 0xDC extended 0xFD lock 0xFC\n");
  EXPECT_EQ(Cli("", "info"), 0);
  EXPECT_TRUE(OutHas("lock mode: 3, further programming and verification disabled")) << Out();

  const std::string locked = "pelorin-cli: the chip is locked (lock mode 3, lock byte 0xFC): ";
  struct Case {
    std::string args;
    std::string err;
  } refused[] = {
      {"lock 2",
       "pelorin-cli: the chip is in lock mode 3 (lock byte 0xFC), above lock mode 2: lock bits "
       "are only lowered by a chip erase (pelorin-cli erase)\n"},
      {"lock 1",
       "pelorin-cli: the chip is in lock mode 3 (lock byte 0xFC), above lock mode 1: lock bits "
       "are only lowered by a chip erase (pelorin-cli erase)\n"},
      {"verify " + ShellQuoted(dir_.File("one.hex")),
       locked + "its flash cannot be read back until a chip erase\n"},
      {"eeprom read " + ShellQuoted(dir_.File("e.bin")),
       locked + "its EEPROM cannot be read back until a chip erase\n"},
      {"eeprom write " + ShellQuoted(dir_.File("one.hex")),
       locked + "its EEPROM cannot be written until a chip erase\n"},
      {"fuses set --low 0xE2", locked + "its fuses cannot be changed until a chip erase\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Cli("", c.args), 1);
    EXPECT_EQ(Err(), c.err);
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(Fuses(), "low 0xFF high 0xDC extended 0xFD lock 0xFC\n");
  }
  EXPECT_EQ(Cli("", "lock 3"), 0);  // no lower: written again

  EXPECT_EQ(Cli("", "erase"), 0) << Err();
  EXPECT_EQ(Fuses(), kReadyFuses);
  EXPECT_EQ(Cli("", "lock 1 --json"), 0) << Err();
  EXPECT_TRUE(OutHas("\"lock_mode\": 1")) << Out();
  for (const char* args : {"lock", "lock 4", "lock 3 2", "erase now"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Cli("", args), 2);
  }
}

TEST_F(ChipCommand, AdapterFaultsSayWhyAndChangeNothing) {
  const std::string kNoAdapter = "FT_Open - Device not found...\n";
  const std::string kWriteFailed = "FT_Write - General IO error...\n";
  const std::string kNotProgrammed =
      "pelorin-cli: the chip could not be programmed: an adapter call failed\n";
  struct Case {
    const char* options;
    std::string err;
  } cases[] = {
      {",no-target",
       "pelorin-cli: the board did not answer Programming Enable (no board, no power or no "
       "clock)\n"},
      {",garble-echo=0x58",
       "pelorin-cli: the board's answers were out of step (an instruction was not echoed)\n"},
      {",unplugged", kNoAdapter + kNotProgrammed},
      // Pulled after the chip answered, within the command's one open: at
      // the write; then the release's open.
      {",unplug-after=6", kWriteFailed + kNoAdapter + kNotProgrammed},
  };
  for (const char* command : {"fuses set --low 0xE2 --high 0xD9", "erase", "lock 3"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + c.options);
      std::filesystem::remove_all(dir_.path() / "board");
      EXPECT_EQ(Cli(c.options, command), 1);
      EXPECT_EQ(Out(), "");
      EXPECT_EQ(Err(), c.err);
      EXPECT_EQ(Fuses(), kReadyFuses);
      const std::string events = Events();
      EXPECT_TRUE(events == "" || events == "enable\nrelease\n") << events;
    }
  }
}

TEST_F(ChipCommand, ASlowFuseOrLockWriteIsWaitedOutAndAStuckOneFailsNamingIt) {
  const std::string fuses = "fuses set --low 0xE2 --high 0xD9 --verify";
  struct Case {
    const char* options;
    const char* args;
    int status;
    std::string err;
    std::string fuses;  // fuses.txt afterwards
  } cases[] = {
      {",slow-fuse=high", fuses.c_str(), 0, "", "low 0xE2 high 0xD9 extended 0xFD lock 0xFF\n"},
      {",slow-fuse=lock", "lock 2", 0, "", "low 0xFF high 0xDC extended 0xFD lock 0xFE\n"},
      // The chip took the value but did not end the write within the bound.
      {",stuck-fuse=high", fuses.c_str(), 1,
       "pelorin-cli: the high fuse write did not end within 49.5 ms (Poll RDY/BSY): it may not "
       "be written; written: low 0xE2\n",
       "low 0xE2 high 0xD9 extended 0xFD lock 0xFF\n"},
      {",stuck-fuse=low", fuses.c_str(), 1,
       "pelorin-cli: the low fuse write did not end within 49.5 ms (Poll RDY/BSY): it may not be "
       "written; nothing was written\n",
       "low 0xE2 high 0xDC extended 0xFD lock 0xFF\n"},
      {",stuck-fuse=lock", "lock 2", 1,
       "pelorin-cli: the lock bits write did not end within 49.5 ms (Poll RDY/BSY): it may not be "
       "written; nothing was written\n",
       "low 0xFF high 0xDC extended 0xFD lock 0xFE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args) + c.options);
    std::filesystem::remove_all(dir_.path() / "board");
    EXPECT_EQ(Cli(c.options, c.args), c.status) << Err();
    EXPECT_EQ(Err(), c.err);
    EXPECT_EQ(Fuses(), c.fuses);
    if (c.status == 0) {
      EXPECT_EQ(Events().find("violation"), std::string::npos) << Events();
      EXPECT_NE(Out(), "");
    } else {
      EXPECT_EQ(Out(), "");
    }
  }
}

// Lock mode 2 disables further programming of flash and EEPROM and locks the
// fuses; reading back stays allowed.
TEST_F(ChipCommand, LockModeTwoRefusesEepromAndFuseWritesButReadsBack) {
  dir_.Write("one.hex", ":010000000CF3\r\n:00000001FF\r\n");
  dir_.Write("e.bin", std::string(4096, '\x5A'));
  ASSERT_EQ(Cli("", "flash " + ShellQuoted(dir_.File("one.hex"))), 0);
  ASSERT_EQ(Cli("", "lock 2"), 0) << Err();
  const std::string mode2 = "low 0xFF high 0xDC extended 0xFD lock 0xFE\n";
  ASSERT_EQ(Fuses(), mode2);
  const std::string erased(4096, '\xFF');
  ASSERT_EQ(dir_.Read("board/eeprom.bin"), erased);
  const std::string locked = "pelorin-cli: the chip is locked (lock mode 2, lock byte 0xFE): ";
  struct Case {
    std::string args;
    std::string err;
  } refused[] = {
      {"eeprom write " + ShellQuoted(dir_.File("e.bin")),
       locked + "its EEPROM cannot be written until a chip erase\n"},
      {"fuses set --high 0xD1", locked + "its fuses cannot be changed until a chip erase\n"},
      {"fuses set --low 0xE2 --extended 0xFC",
       locked + "its fuses cannot be changed until a chip erase\n"},
      {"lock 1",
       "pelorin-cli: the chip is in lock mode 2 (lock byte 0xFE), above lock mode 1: lock bits "
       "are only lowered by a chip erase (pelorin-cli erase)\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Cli("", c.args), 1);
    EXPECT_EQ(Err(), c.err);
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(Fuses(), mode2);
    EXPECT_EQ(dir_.Read("board/eeprom.bin"), erased);
  }
  EXPECT_EQ(Cli("", "verify " + ShellQuoted(dir_.File("one.hex"))), 0) << Err();
  EXPECT_EQ(Cli("", "eeprom read " + ShellQuoted(dir_.File("back.bin"))), 0) << Err();
  EXPECT_EQ(dir_.Read("back.bin"), erased);
}

// A board with another chip on it: every chip command reads the signature
// first and stops there, the chip as it was.
TEST_F(ChipCommand, AChipThatIsNotTheBoardsIsRefusedBeforeAnythingIsWritten) {
  dir_.Write("one.hex", ":010000000CF3\r\n:00000001FF\r\n");
  dir_.Write("e.bin", std::string(4096, '\x5A'));
  ASSERT_EQ(Cli("", "flash " + ShellQuoted(dir_.File("one.hex"))), 0);
  const std::string flash = dir_.Read("board/flash.bin");
  const std::string eeprom = dir_.Read("board/eeprom.bin");
  for (const std::string& args :
       {"eeprom write " + ShellQuoted(dir_.File("e.bin")), std::string("fuses set --high 0xD1"),
        std::string("erase"), std::string("lock 2"), std::string("lock 3")}) {
    SCOPED_TRACE(args);
    std::filesystem::remove(dir_.path() / "board" / "events.log");
    EXPECT_EQ(Cli(",other-chip", args), 1);
    EXPECT_EQ(Err(),
              "pelorin-cli: signature 0x1E 0x96 0x0A is not the board's chip (ATmega1284P: 0x1E "
              "0x97 0x05)\n");
    EXPECT_EQ(Events(), "enable\nrelease\n");
    EXPECT_EQ(Fuses(), kReadyFuses);
    EXPECT_TRUE(dir_.Read("board/flash.bin") == flash);
    EXPECT_TRUE(dir_.Read("board/eeprom.bin") == eeprom);
  }
}

// `lock N` reads the lock byte back: a chip that did not take the write fails
// the command, whatever the write's echoes said.
TEST_F(ChipCommand, LockFailsWhenTheLockByteReadBackIsNotTheOneWritten) {
  for (const char* mode : {"2", "3"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(Cli(",stuck-lock", std::string("lock ") + mode), 1);
    EXPECT_EQ(Err(), "pelorin-cli: the chip reads lock mode 1 after the write\n");
    EXPECT_EQ(Fuses(), kReadyFuses);
  }
}

}  // namespace
}  // namespace pelorin
