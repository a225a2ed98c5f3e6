// `pelorin-cli flash FILE --fast` as whole processes, on virtual boards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "isp/adapter_pace.h"
#include "tests/support/avr_programs.h"
#include "tests/support/child_process.h"
#include "tests/support/cli_run.h"
#include "tests/support/temp_dir.h"

namespace pelorin {
namespace {

namespace isp = pelorin::isp;
using testing::RunCommand;
using testing::ShellQuoted;

int CountLines(const std::string& text, const std::string& prefix) {
  int count = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) count += line.starts_with(prefix) ? 1 : 0;
  return count;
}

// A full 128 KiB image on three boards at once, each at its own clock, with
// the board's real pacing (USB full-speed frames, the chip's SCK limits and
// busy times, the 0x40-before-0x48 order all enforced).
TEST(FastFlash, AFullImageLandsWithoutAViolationAt16And8And1MHz) {
  testing::TempDir dir;
  // Every byte set (no page is skipped); word 0 is "rjmp .-2", so the
  // released board loops.
  const std::string image = testing::WriteFullImage(dir, "full", 12345);
  // "Fuses: IRC Osc 8 MHz" on the second board first.
  ASSERT_EQ(RunCommand("PELORIN_BOARD=" + ShellQuoted("virtual:" + dir.File("b8") + ",fast") + " " +
                       ShellQuoted(PELORIN_CLI) + " fuses irc8 >/dev/null"),
            0);
  struct Board {
    const char* name;
    const char* options;
    const char* fuses;  // fuses.txt afterwards
  } boards[] = {
      {"b16", "", "low 0xFF high 0xDC extended 0xFD lock 0xFF\n"},
      {"b8", "", "low 0xE2 high 0xDD extended 0xFD lock 0xFF\n"},
      {"b1", ",factory", "low 0x62 high 0x99 extended 0xFF lock 0xFF\n"},
  };
  std::vector<std::unique_ptr<testing::ChildProcess>> runs;
  for (const Board& b : boards) {
    const std::string name = b.name;
    runs.push_back(std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{PELORIN_CLI, "-q", "flash", dir.File("full.hex"), "--fast"},
        std::vector<std::string>{"PELORIN_BOARD=virtual:" + dir.File(name) + b.options},
        dir.File(name + ".out"), dir.File(name + ".err")));
    ASSERT_TRUE(runs.back()->started());
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::string name = boards[i].name;
    SCOPED_TRACE(name);
    EXPECT_EQ(runs[i]->Wait(), 0);
    EXPECT_EQ(dir.Read(name + ".out"), " ........\n  ok  \n");
    EXPECT_EQ(dir.Read(name + ".err"), "");
    EXPECT_TRUE(dir.Read(name + "/flash.bin") == image);
    const std::string events = dir.Read(name + "/events.log");
    EXPECT_EQ(CountLines(events, "violation:"), 0) << events.substr(0, 2000);
    EXPECT_EQ(CountLines(events, "page "), 512);
    EXPECT_EQ(dir.Read(name + "/fuses.txt"), boards[i].fuses);
  }
}

// The figure in `text` after `key` ("rates: pages N baud"), or 0; with
// `nth`, after the nth `key` (from 0).
double FigureAfter(const std::string& text, const std::string& key, int nth = 0) {
  std::size_t at = text.find(key);
  for (int i = 0; i < nth && at != std::string::npos; ++i) at = text.find(key, at + 1);
  // "adapter: pace not measured, ..." has no figure: 0.
  const char* start = at == std::string::npos ? "" : text.c_str() + at + key.size();
  return std::strtod(start, nullptr);
}
unsigned RateAfter(const std::string& text, const std::string& key) {
  return static_cast<unsigned>(FigureAfter(text, key));
}

// The rate chosen for 16 line images a baud, for an adapter measured at
// `states_per_s` at 9600 baud: lowered by the factor above 16, a factor
// within 3 % of 16 taken as 16.
double PacedFor(double rate, double states_per_s) {
  const double factor = states_per_s / 9600;
  return factor > 16 * 1.03 ? std::floor(rate * 16 / factor) : rate;
}

// The adapter puts out 8, 16 or 32 line images a baud. With the board's real
// pacing the measured pace halves the rates for 32 and leaves them for 8 and
// 16, and no SCK phase is too short, for the fast upload and for verify, on
// boards at 16, 8 and 1 MHz. A phase whose rates for 32 still run at the
// USB ceiling on an adapter of 8 (or lose less than the timing costs) is not
// timed and goes at those rates: the 3 pages' upload and verify at 16 and
// 8 MHz; at 1 MHz both are timed. The pace is timed on the host's clock, which a
// loaded machine makes late: the rates follow the figure each command
// measured exactly, and whether an SCK phase was too short is the board's
// to tell, on its own clock.
TEST(FastFlash, TheRatesFollowTheAdaptersMeasuredPaceAtEveryClock) {
  testing::TempDir dir;
  ASSERT_EQ(
      RunCommand("cd " + ShellQuoted(dir.path().string()) + " && " + ShellQuoted(PELORIN_SREC_CAT) +
                 " -generate 0 2 -repeat-data 0xFF 0xCF -generate 2 0x300 -constant 0x5A "
                 "-o p.hex -intel"),
      0);
  struct Clock {
    const char* name;
    const char* options;
    bool irc8;
    unsigned pages;  // the rates for 16 line images a baud
    unsigned reads;
    bool timed;  // the pace of the upload and of the verify
  } clocks[] = {
      {"16", "", false, 266666, 166666, false},
      {"8", "", true, 200000, 125000, false},
      {"1", ",factory", false, 25000, 15625, true},
  };
  struct Run {
    std::string name;
    const Clock* clock;
    int factor;
  };
  std::vector<Run> boards;
  // One board after the other: the timing is the adapter's, not the
  // machine's.
  std::vector<int> statuses;
  for (const Clock& clock : clocks) {
    for (int factor : {8, 16, 32}) {
      const std::string name = "b" + std::string(clock.name) + "x" + std::to_string(factor);
      const std::string board = "virtual:" + dir.File(name) + clock.options;
      if (clock.irc8) {
        ASSERT_EQ(RunCommand("PELORIN_BOARD=" + ShellQuoted(board + ",fast") + " " +
                             ShellQuoted(PELORIN_CLI) + " fuses irc8 >/dev/null"),
                  0);
      }
      const std::string cli = ShellQuoted(PELORIN_CLI);
      const std::string hex = ShellQuoted(dir.File("p.hex"));
      testing::ChildProcess run(
          std::vector<std::string>{
              "/bin/sh", "-c",
              cli + " flash " + hex + " --fast -v && " + cli + " verify " + hex + " -v"},
          std::vector<std::string>{"PELORIN_BOARD=" + board +
                                   ",states-per-baud=" + std::to_string(factor)},
          dir.File(name + ".out"), dir.File(name + ".err"));
      ASSERT_TRUE(run.started());
      statuses.push_back(run.Wait());
      boards.push_back({name, &clock, factor});
    }
  }
  for (std::size_t i = 0; i < boards.size(); ++i) {
    const Run& run = boards[i];
    SCOPED_TRACE(run.name);
    EXPECT_EQ(statuses[i], 0);
    EXPECT_EQ(dir.Read(run.name + ".out"), " ........\n  ok  \nverify ok\n");
    const std::string err = dir.Read(run.name + ".err");
    const std::string events = dir.Read(run.name + "/events.log");
    EXPECT_EQ(CountLines(events, "violation:"), 0) << events.substr(0, 2000);
    // Measured by each command, or by neither.
    ASSERT_EQ(CountLines(err, "adapter: "), run.clock->timed ? 2 : 0) << err;
    const unsigned pages = RateAfter(err, "rates: pages ");
    const unsigned reads = RateAfter(err, "rates: reads ");
    // What the flash and the verify measured, and what their rates follow;
    // untimed, the rates for 32.
    const double untimed = 32 * 9600;
    const double flash_pace = run.clock->timed ? FigureAfter(err, "adapter: ", 0) : untimed;
    const double verify_pace = run.clock->timed ? FigureAfter(err, "adapter: ", 1) : untimed;
    const double expected_pages = PacedFor(run.clock->pages, flash_pace);
    const double expected_reads = PacedFor(run.clock->reads, verify_pace);
    EXPECT_NEAR(pages, expected_pages, 1 + expected_pages * 1e-4) << err;
    // The fast upload's Poll RDY/BSY goes at the read-back's rate, paced the same.
    const double polls = FigureAfter(err, "Poll RDY/BSY ");
    const double expected_polls = PacedFor(run.clock->reads, flash_pace);
    EXPECT_NEAR(polls, expected_polls, 1 + expected_polls * 1e-4) << err;
    EXPECT_NEAR(reads, expected_reads, 1 + expected_reads * 1e-4) << err;
    // Never raised above the rates for 16.
    EXPECT_LE(pages, run.clock->pages) << err;
    EXPECT_LE(reads, run.clock->reads) << err;
    // The figure, timed on the host's clock, comes out a few per cent off
    // on an idle machine and by a fifth either way on a loaded one: for 32
    // it lowers the rates (the SCK phases it makes are the board's to judge,
    // above), and no lateness makes it twice the adapter's.
    const double factor = std::max(16, run.factor);
    for (const double pace : {flash_pace, verify_pace}) {
      if (!run.clock->timed) continue;
      if (run.factor > 16) {
        EXPECT_GT(pace / 9600, 16 * 1.03) << err;
      }
      EXPECT_LE(pace / 9600, factor * 2) << err;
    }
  }
}

class FastFlashCommand : public ::testing::Test {
 protected:
  int Cli(const std::string& options, const std::string& args) {
    return testing::RunCli(PELORIN_CLI, testing::FastBoardIn(dir_, options), "-q flash " + args,
                           dir_);
  }
  std::string Out() const { return dir_.Read("out.txt"); }
  std::string Err() const { return dir_.Read("err.txt"); }

  testing::TempDir dir_;
};

TEST_F(FastFlashCommand, AnAvrGccProgramIsWrittenAndVerifiedInOneSession) {
  // A program with a table above 64 KiB, so that pages on both sides of the
  // segment boundary are written.
  ASSERT_NE(BuildFarTableProgram(dir_), "");
  const std::string f = ShellQuoted(dir_.File("far"));
  ASSERT_EQ(RunCommand(std::string(PELORIN_AVR_OBJCOPY) + " -I ihex -O binary --gap-fill 0xFF " +
                       f + ".hex " + f + ".bin"),
            0);
  EXPECT_EQ(Cli("", f + ".hex --fast --verify"), 0) << Err();
  EXPECT_EQ(Out(), " ........\n  ok  \nverify ok\n");
  EXPECT_EQ(Err(), "");  // -q: no progress
  EXPECT_EQ(dir_.Read("board/events.log"),
            "enable\nerase\npage 0x0000\npage 0xC000\npage 0xC080\nrelease\n");
  const std::string flash = dir_.Read("board/flash.bin");
  const std::string bin = dir_.Read("far.bin");
  ASSERT_EQ(flash.size(), 131072u);
  EXPECT_TRUE(flash.compare(0, bin.size(), bin) == 0);
  EXPECT_EQ(flash.find_first_not_of('\xFF', bin.size()), std::string::npos);
}

TEST_F(FastFlashCommand, APageThatDoesNotFinishItsWriteFailsTheUploadNamingIt) {
  // Pages 0, 1 and 2 hold data.
  dir_.Write("p.hex", ":02000000FFCF30\r\n:0101000011ED\r\n:0102000022DB\r\n:00000001FF\r\n");
  EXPECT_EQ(Cli(",slow-page=0x0080", ShellQuoted(dir_.File("p.hex")) + " --fast"), 0) << Err();
  EXPECT_EQ(Out(), " ........\n  ok  \n");
  EXPECT_EQ(CountLines(dir_.Read("board/events.log"), "violation:"), 0);
  std::filesystem::remove_all(dir_.path() / "board");
  EXPECT_EQ(Cli(",stuck-page=0x0080", ShellQuoted(dir_.File("p.hex")) + " --fast"), 1);
  EXPECT_EQ(Out(), " ........\n Fehler\n");
  EXPECT_EQ(Err(),
            "pelorin-cli: page 0x0080 (bytes 0x00100-0x001FF) did not end its write within "
            "49.5 ms (Poll RDY/BSY): it may not be written; the board was released, its flash is "
            "now partly written\n");
  const std::string events = dir_.Read("board/events.log");
  EXPECT_EQ(CountLines(events, "page "), 2);  // page 2 was never loaded
}

TEST_F(FastFlashCommand, ABoardThatCannotBeProgrammedSaysWhyAndExitsOne) {
  dir_.Write("p.hex", ":020000000102FB\r\n:00000001FF\r\n");
  const std::string kAdapterAdvice =
      "; check that the board's USB cable is plugged in and that no other program holds the "
      "adapter\n";
  struct Case {
    const char* options;
    std::string out;
    std::string err;
  } cases[] = {
      {",no-target", " Fehler\n",
       "pelorin-cli: no answer to Programming Enable: echo 0x00 read, 0x53 expected; the board "
       "was released, its flash is unchanged; check that the board is powered, that the "
       "programming cable sits on its header and that the chip's clock runs (the fuses select "
       "it)\n"},
      {",garble-echo=0x58", " Fehler\n",
       "pelorin-cli: the board's answers were out of step (an instruction was not echoed); "
       "nothing was written\n"},
      {",unplugged", " Fehler\n",
       "FT_Open - Device not found...\npelorin-cli: the adapter call FT_Open failed (Device not "
       "found); the board was not touched, its flash is unchanged" +
           kAdapterAdvice},
      // Pulled at the erase, after the chip answered and the adapter's pace
      // was timed (in however many rounds a loaded machine makes that take):
      // its box, then the release's.
      {",unplug-at=erase", " ........\n Fehler\n",
       "FT_Write - General IO error...\nFT_Open - Device not found...\npelorin-cli: the adapter "
       "call FT_Write failed (General IO error) after 0 of 1 pages; the board may still be held, "
       "its flash may be erased or partly written" +
           kAdapterAdvice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::filesystem::remove_all(dir_.path() / "board");
    EXPECT_EQ(Cli(c.options, ShellQuoted(dir_.File("p.hex")) + " --fast"), 1);
    EXPECT_EQ(Out(), c.out);
    EXPECT_EQ(Err(), c.err);
    // Nothing was erased either: the chip did not take the pulled erase.
    const std::string events = dir_.Read("board/events.log");
    EXPECT_EQ(CountLines(events, "page "), 0);
    EXPECT_EQ(CountLines(events, "erase"), 0) << events;
  }
}

// The adapter's pace is timed once per command (a short and a long quiet
// burst, each twice, more only when the two fastest disagree) and used by
// every phase: -v shows one figure in `flash --fast --verify` of 48 pages,
// whose upload at the rates for 32 would lose more on an adapter of 8 than
// the timing costs. Three pages, a verify at 16 MHz (whose reads at the rates
// for 32 stay at the ceiling) and the small commands time nothing; the small
// ones read in one burst what they print.
TEST(FastFlash, ThePaceIsTimedOnceAndTheSmallCommandsTimeNothing) {
  testing::TempDir dir;
  ASSERT_EQ(
      RunCommand("cd " + ShellQuoted(dir.path().string()) + " && " + ShellQuoted(PELORIN_SREC_CAT) +
                 " -generate 0 2 -repeat-data 0xFF 0xCF -generate 2 0x300 -constant 0x5A "
                 "-o p.hex -intel && " +
                 ShellQuoted(PELORIN_SREC_CAT) +
                 " -generate 0 2 -repeat-data 0xFF 0xCF -generate 2 0x3000 -constant 0x5A "
                 "-o big.hex -intel"),
      0);
  struct Case {
    std::string args;
    int pace_lines;     // "adapter: ..."
    int timing_bursts;  // quiet synchronous bursts, at least
    int read_bursts;    // bursts that read the chip's bytes
  } cases[] = {
      // The verify phase reads the chip's bytes again before the flash.
      {"flash " + ShellQuoted(dir.File("p.hex")) + " --fast --verify", 0, 0, 2},
      {"flash " + ShellQuoted(dir.File("big.hex")) + " --fast --verify", 1, 4, 2},
      {"verify " + ShellQuoted(dir.File("big.hex")), 0, 0, 1},
      {"info", 0, 0, 1},
      // Before the writes and after them, for the facts it prints.
      {"fuses set --low 0xFF --verify", 0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const int status =
        RunCommand("PELORIN_BOARD=" + ShellQuoted("virtual:" + dir.File("board")) + " " +
                   ShellQuoted(PELORIN_CLI) + " -v " + c.args + " >" +
                   ShellQuoted(dir.File("out.txt")) + " 2>" + ShellQuoted(dir.File("err.txt")));
    const std::string err = dir.Read("err.txt");
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(CountLines(err, "adapter: "), c.pace_lines) << err;
    int timing = 0;
    int reads = 0;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("step ")) continue;
      timing += line.find(" sync ") != std::string::npos &&
                        line.ends_with("line states without a clock edge (timing)")
                    ? 1
                    : 0;
      reads += line.ends_with("read signature and 6 more instructions") ? 1 : 0;
    }
    // Each burst twice, or on a loaded machine (a late wake-up makes a
    // burst look slower) more, up to kPaceMaxTimings each, all in the one
    // measurement.
    if (c.timing_bursts == 0) {
      EXPECT_EQ(timing, 0) << err;
    } else {
      EXPECT_GE(timing, c.timing_bursts) << err;
      EXPECT_LE(timing, 2 * isp::kPaceMaxTimings * isp::kPaceRounds) << err;
    }
    EXPECT_EQ(reads, c.read_bursts) << err;
  }
}

// The adapter sends a packet of captures at once only when it is full (62);
// a short rest waits for its latency timer. Every synchronous burst of the
// commands beyond the window (their -v steps) ends on whole packets, so no
// read waits for the timer, and the commands still do what they did.
TEST(FastFlash, EverySynchronousBurstEndsOnWholePacketsOfCaptures) {
  testing::TempDir dir;
  ASSERT_EQ(
      RunCommand("cd " + ShellQuoted(dir.path().string()) + " && " + ShellQuoted(PELORIN_SREC_CAT) +
                 " -generate 0 2 -repeat-data 0xFF 0xCF -generate 2 0x300 -constant 0x5A "
                 "-o p.hex -intel && " +
                 ShellQuoted(PELORIN_SREC_CAT) +
                 " -generate 0 0x40 -repeat-data 1 2 3 4 5 -o e.hex -intel"),
      0);
  const std::string commands[] = {
      "info",
      "fuses set --low 0xFF --verify",
      "eeprom write " + ShellQuoted(dir.File("e.hex")) + " --verify",
      "eeprom read " + ShellQuoted(dir.File("back.hex")),
      "flash " + ShellQuoted(dir.File("p.hex")) + " --fast --verify",
      "erase",
      "lock 2",
  };
  for (const std::string& args : commands) {
    SCOPED_TRACE(args);
    const int status =
        RunCommand("PELORIN_BOARD=" + ShellQuoted("virtual:" + dir.File("board")) + " " +
                   ShellQuoted(PELORIN_CLI) + " -v " + args + " >" +
                   ShellQuoted(dir.File("out.txt")) + " 2>" + ShellQuoted(dir.File("err.txt")));
    const std::string err = dir.Read("err.txt");
    EXPECT_EQ(status, 0) << err;
    int sync = 0;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("step ") || line.find(" sync ") == std::string::npos) continue;
      ++sync;
      std::istringstream fields(line.substr(line.find(" Bd ") + 4));
      int states = 0;
      fields >> states;
      EXPECT_EQ(states % isp::kCapturesPerPacket, 0) << line;
    }
    EXPECT_GT(sync, 0) << err;
  }
}

}  // namespace
}  // namespace pelorin
