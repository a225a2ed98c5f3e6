// `pelorin-cli fuses`, `flash` and `eeprom write` stopped by a signal, as whole processes on a
// virtual board that runs in real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace pelorin {
namespace {

// One byte, 0x00, at the start of each of the first `pages` pages.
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
    bool released;  // events.log ends with "release", after every page
    // The reason line on standard error: its start, and its end after the
    // count of pages written.
    std::string reason_start;
    std::string reason_end;
    int pages = 24;  // of the HEX file
  } cases[] = {
      {"flash, Ctrl+C",
       {"-q", "flash", "FILE"},
       "page 0x0000",
       {SIGINT},
       130,
       " ........\n Fehler\n",
       true,
       "pelorin-cli: stopped by SIGINT after ",
       " of 24 pages; the board was released, its flash "},
      {"flash, SIGTERM",
       {"-q", "flash", "FILE"},
       "page 0x0000",
       {SIGTERM},
       143,
       " ........\n Fehler\n",
       true,
       "pelorin-cli: stopped by SIGTERM after ",
       " of 24 pages; the board was released, its flash "},
      {"flash, SIGHUP",
       {"flash", "FILE", "--quiet"},
       "page 0x0000",
       {SIGHUP},
       129,
       " ........\n Fehler\n",
       true,
       "pelorin-cli: stopped by SIGHUP after ",
       " of 24 pages; the board was released, its flash "},
      // 200 pages take some 8 s at its pace, most of it in the page
      // streams' writes: a stop lands in one mostly, and the release waits
      // for the page write that stream began.
      {"flash --fast, Ctrl+C",
       {"-q", "flash", "FILE", "--fast"},
       "page 0x0000",
       {SIGINT},
       130,
       " ........\n Fehler\n",
       true,
       "pelorin-cli: stopped by SIGINT after ",
       " of 200 pages; the board was released, its flash ",
       200},
      {"flash --fast, Ctrl+C later",
       {"-q", "flash", "FILE", "--fast"},
       "page 0x0100",
       {SIGINT},
       130,
       " ........\n Fehler\n",
       true,
       "pelorin-cli: stopped by SIGINT after ",
       " of 200 pages; the board was released, its flash ",
       200},
      {"flash --fast, Ctrl+C later still",
       {"-q", "flash", "FILE", "--fast"},
       "page 0x0200",
       {SIGINT},
       130,
       " ........\n Fehler\n",
       true,
       "pelorin-cli: stopped by SIGINT after ",
       " of 200 pages; the board was released, its flash ",
       200},
      {"fuses, SIGTERM",
       {"fuses", "irc8"},
       "fuse high 0xDD",
       {SIGTERM},
       143,
       "Fehler\n",
       true,
       "pelorin-cli: stopped by SIGTERM; the board was released, its fuses may be partly written\n",
       ""},
      // Stopped between two of its 512 pages, some 3 s in all.
      {"eeprom write, Ctrl+C",
       {"-q", "eeprom", "write", "EEPROM"},
       "eeprom page 0x0000",
       {SIGINT},
       130,
       "",
       true,
       "pelorin-cli: the EEPROM write was stopped by SIGINT; the board was released, ",
       ""},
      // A second signal ends it at once: no release, no result.
      {"flash, twice",
       {"-q", "flash", "FILE"},
       "page 0x0000",
       {SIGINT, SIGINT},
       130,
       " ........\n",
       false,
       "",
       ""},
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
    const std::string err = dir.Read("err.txt");
    EXPECT_TRUE(err.starts_with(c.reason_start)) << err;
    if (c.reason_start.empty()) {
      EXPECT_EQ(err, "");
    }
    if (!c.reason_end.empty()) {
      // The count of pages written, then the rest: "partly written" or, stopped before any
      // page was counted, "may be erased or partly written".
      const std::size_t end = err.find(c.reason_end);
      ASSERT_NE(end, std::string::npos) << err;
      const std::string count = err.substr(c.reason_start.size(), end - c.reason_start.size());
      EXPECT_EQ(count.find_first_not_of("0123456789"), std::string::npos) << err;
      const std::string rest = err.substr(end + c.reason_end.size());
      EXPECT_TRUE(rest == "is now partly written\n" || rest == "may be erased or partly written\n")
          << err;
    }

    const std::vector<std::string> events = Lines(testing::ReadText(log));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back() == "release", c.released) << events.back();
    // Stopped, not run to its end.
    char last_page[16];
    std::snprintf(last_page, sizeof last_page, "page 0x%04X", (c.pages - 1) * 128);
    EXPECT_EQ(std::count(events.begin(), events.end(), last_page), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "fuse low 0xE2"), 0);
    // Reset rises only once the chip is done with what it was given.
    for (const std::string& event : events) EXPECT_FALSE(event.starts_with("violation")) << event;
    EXPECT_EQ(std::count(events.begin(), events.end(), "eeprom page 0x0FF8"), 0);
  }
}

// The counts in a stop's reason line against what the board's files hold:
// the flash pages that hold the file's byte, the EEPROM pages that hold the
// file's bytes (every other byte erased, no page half written), the fuses
// that changed. Each command is stopped early and late, by each signal.
TEST(StopSignal, TheReasonLineCountsExactlyWhatTheBoardHolds) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* wait_for;  // the events.log line after which the signal goes
    int signal_number;
  } cases[] = {
      {"flash", {"-q", "flash", "FILE"}, "page 0x0080", SIGINT},
      {"flash", {"-q", "flash", "FILE"}, "page 0x0500", SIGTERM},
      {"flash --fast", {"-q", "flash", "FILE", "--fast"}, "page 0x0080", SIGHUP},
      {"flash --fast", {"-q", "flash", "FILE", "--fast"}, "page 0x0500", SIGINT},
      {"eeprom write", {"-q", "eeprom", "write", "EEPROM"}, "eeprom page 0x0008", SIGTERM},
      {"eeprom write", {"-q", "eeprom", "write", "EEPROM"}, "eeprom page 0x0400", SIGINT},
      {"fuses set",
       {"fuses", "set", "--low", "0xE2", "--high", "0xD9", "--extended", "0xFE", "--verify"},
       "fuse low 0xE2",
       SIGINT},
      {"fuses set",
       {"fuses", "set", "--low", "0xE2", "--high", "0xD9", "--extended", "0xFE", "--verify"},
       "fuse high 0xD9",
       SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " after " + c.wait_for);
    testing::TempDir dir;
    const std::string hex = dir.Write("p.hex", PagesFile(24));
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
          const std::vector<std::string> lines = Lines(testing::ReadText(log));
          return std::find(lines.begin(), lines.end(), c.wait_for) != lines.end();
        },
        20000));
    cli.Signal(c.signal_number);
    EXPECT_EQ(cli.Wait(), 128 + c.signal_number);
    const std::string err = dir.Read("err.txt");
    const std::vector<std::string> events = Lines(testing::ReadText(log));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "release");
    for (const std::string& event : events) EXPECT_FALSE(event.starts_with("violation")) << event;
    std::smatch m;
    if (c.args[1] == "flash") {
      ASSERT_TRUE(std::regex_search(err, m, std::regex("after (\\d+) of (\\d+) pages"))) << err;
      const std::string flash = dir.Read("board/flash.bin");
      ASSERT_EQ(flash.size(), 131072u);
      int holding = 0;
      for (int page = 0; page < 24; ++page) holding += flash[page * 256] == '\0' ? 1 : 0;
      EXPECT_EQ(std::stoi(m[1]), holding) << err;
    } else if (c.args[1] == "eeprom") {
      ASSERT_TRUE(std::regex_search(err, m, std::regex(", (\\d+) of 512 pages written\n$"))) << err;
      const std::string bytes = dir.Read("board/eeprom.bin");
      ASSERT_EQ(bytes.size(), 4096u);
      int holding = 0;
      for (int page = 0; page < 512; ++page) {
        const std::string_view p = std::string_view(bytes).substr(page * 8, 8);
        const bool written = p == std::string(8, '\x5A');
        EXPECT_TRUE(written || p == std::string(8, '\xFF')) << page;
        holding += written ? 1 : 0;
      }
      EXPECT_EQ(std::stoi(m[1]), holding) << err;
      // Page by page from the first.
      EXPECT_EQ(bytes.find('\xFF'), static_cast<std::size_t>(holding * 8)) << err;
    } else {
      ASSERT_TRUE(err.starts_with("pelorin-cli: the command was stopped by ")) << err;
      const std::string fuses = dir.Read("board/fuses.txt");
      std::string expected = "written: ";
      std::string want_low = "0xFF", want_high = "0xDC", want_extended = "0xFD";
      if (err.find("low 0xE2") != std::string::npos) want_low = "0xE2";
      if (err.find("high 0xD9") != std::string::npos) want_high = "0xD9";
      if (err.find("extended 0xFE") != std::string::npos) want_extended = "0xFE";
      EXPECT_EQ(fuses, "low " + want_low + " high " + want_high + " extended " + want_extended +
                           " lock 0xFF\n")
          << err;
      // What the line names came in order, and nothing beyond it.
      EXPECT_NE(err.find("; written: low 0xE2"), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace pelorin
