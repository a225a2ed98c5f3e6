// `pelorin-cli fuses`, `flash` and `eeprom write` stopped by a signal, as whole processes on a
// virtual board that runs in real time.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace pelorin {
namespace {

// One byte in each of the first `pages` pages.
std::string PagesFile(int pages) {
  std::string hex;
  for (int page = 0; page < pages; ++page) {
    char record[32];
    std::snprintf(record, sizeof record, ":01%04X0000%02X\r\n", page * 256 & 0xFFFF,
                  (0x100 - 1 - page) & 0xFF);
    hex += record;
  }
  return hex + ":00000001FF\r\n";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(StopSignal, TheCommandStopsAtABurstReleasesTheTargetAndExitsWith128PlusTheSignal) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // after the program, FILE for the HEX file
    const char* wait_for;           // the events.log line that shows the command at work
    std::vector<int> signals;
    int exit_status;
    std::string out;
    bool released;   // events.log ends with "release", after every page
    int pages = 24;  // of the HEX file
  } cases[] = {
      {"flash, Ctrl+C",
       {"flash", "FILE"},
       "page 0x0000",
       {SIGINT},
       130,
       " ........\n Fehler\n",
       true},
      {"flash, SIGTERM",
       {"flash", "FILE"},
       "page 0x0000",
       {SIGTERM},
       143,
       " ........\n Fehler\n",
       true},
      {"flash, SIGHUP",
       {"flash", "FILE"},
       "page 0x0000",
       {SIGHUP},
       129,
       " ........\n Fehler\n",
       true},
      // 200 pages take some 8 s at its pace, most of it in the page
      // streams' writes: a stop lands in one mostly, and the release waits
      // for the page write that stream began.
      {"flash --fast, Ctrl+C",
       {"flash", "FILE", "--fast"},
       "page 0x0000",
       {SIGINT},
       130,
       " ........\n Fehler\n",
       true,
       200},
      {"flash --fast, Ctrl+C later",
       {"flash", "FILE", "--fast"},
       "page 0x0100",
       {SIGINT},
       130,
       " ........\n Fehler\n",
       true,
       200},
      {"flash --fast, Ctrl+C later still",
       {"flash", "FILE", "--fast"},
       "page 0x0200",
       {SIGINT},
       130,
       " ........\n Fehler\n",
       true,
       200},
      {"fuses, SIGTERM", {"fuses", "irc8"}, "fuse high 0xDD", {SIGTERM}, 143, "Fehler\n", true},
      // Stopped between two of its 512 pages, some 3 s in all.
      {"eeprom write, Ctrl+C",
       {"eeprom", "write", "EEPROM"},
       "eeprom page 0x0000",
       {SIGINT},
       130,
       "",
       true},
      // A second signal ends it at once: no release, no result.
      {"flash, twice",
       {"flash", "FILE"},
       "page 0x0000",
       {SIGINT, SIGINT},
       130,
       " ........\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string hex = dir.Write("p.hex", PagesFile(c.pages));
    const std::string eeprom = dir.Write("e.bin", std::string(4096, '\x5A'));
    std::vector<std::string> argv = {PELORIN_CLI};
    for (const std::string& arg : c.args) {
      argv.push_back(arg == "FILE" ? hex : arg == "EEPROM" ? eeprom : arg);
    }
    testing::ChildProcess cli(argv, {"PELORIN_BOARD=virtual:" + dir.File("board")},
                              dir.File("out.txt"), dir.File("err.txt"));
    ASSERT_TRUE(cli.started());
    const std::string log = dir.File("board/events.log");
    ASSERT_TRUE(testing::WaitUntil(
        [&] {
          for (const std::string& line : Lines(testing::ReadText(log))) {
            if (line == c.wait_for) return true;
          }
          return false;
        },
        20000));
    for (int signal_number : c.signals) {
      // One at a time: a signal sent while the same one waits is lost.
      ASSERT_TRUE(testing::WaitUntil([&] { return !cli.Pending(signal_number); }, 20000));
      cli.Signal(signal_number);
    }
    EXPECT_EQ(cli.Wait(), c.exit_status);
    EXPECT_EQ(dir.Read("out.txt"), c.out);
    EXPECT_EQ(dir.Read("err.txt"), "");

    const std::vector<std::string> events = Lines(testing::ReadText(log));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back() == "release", c.released) << events.back();
    // Reset rises only once the chip is done with what it was given.
    for (const std::string& event : events) EXPECT_FALSE(event.starts_with("violation")) << event;
    // Stopped, not run to its end.
    char last_page[16];
    std::snprintf(last_page, sizeof last_page, "page 0x%04X", (c.pages - 1) * 128);
    EXPECT_EQ(std::count(events.begin(), events.end(), last_page), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "fuse low 0xE2"), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "eeprom page 0x0FF8"), 0);
  }
}

}  // namespace
}  // namespace pelorin
