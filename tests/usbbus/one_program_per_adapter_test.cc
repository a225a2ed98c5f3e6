// Two programs on one adapter, as whole processes: on the virtual USB bus
// (the real backend, the claim of the adapter across processes) and on the
// virtual board in a folder (its board.lock). The second program's command
// is refused naming the first and touches nothing; the first's result holds
// (verify finds the board as it said); the second works once the first has
// ended. The window's side of it: tests/app/usb_board_window_test.cc.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/full_pipe.h"
#include "tests/support/temp_dir.h"

namespace pelorin::testing {
namespace {

// A HEX file of `pages` pages, each with a byte of its own at its start.
std::string PagesFile(int pages) {
  std::string hex;
  for (int page = 0; page < pages; ++page) {
    const unsigned address = page * 256u;
    if (address % 0x10000 == 0 && address > 0) {
      char segment[32];
      std::snprintf(segment, sizeof segment, ":02000002%04X%02X\r\n", address >> 4,
                    (0x100 - 2 - 2 - ((address >> 4) >> 8) - ((address >> 4) & 0xFF)) & 0xFF);
      hex += segment;
    }
    const unsigned offset = address & 0xFFFF;
    const unsigned value = (page * 37 + 1) & 0xFF;
    char record[32];
    std::snprintf(record, sizeof record, ":01%04X00%02X%02X\r\n", offset, value,
                  (0x100 - 1 - (offset >> 8) - (offset & 0xFF) - value) & 0xFF);
    hex += record;
  }
  return hex + ":00000001FF\r\n";
}

// How many lines of `text` are `line`.
int CountLines(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  int count = 0;
  for (std::string each; std::getline(in, each);) count += each == line;
  return count;
}

// The variables a program needs to be on the bus that `bus` runs (its
// command wrote its environment to `env_file`): the bus's preload, test bed
// and lock folder.
std::vector<std::string> BusEnvironment(const std::string& env_file) {
  std::vector<std::string> items;
  std::istringstream in(ReadText(env_file));
  for (std::string line; std::getline(in, line);) {
    for (const char* name : {"LD_PRELOAD=", "UMOCKDEV_DIR=", "PELORIN_LOCK_DIR="}) {
      if (line.starts_with(name)) items.push_back(line);
    }
  }
  return items;
}

TEST(OneProgramPerAdapter, TheSecondCommandLineIsRefusedNamingTheFirstAndWorksOnceItEnded) {
  struct Case {
    const char* what;
    bool bus;
    std::string refusal_start;  // of the second's reason, then the first's process id
    int refused_status;
  } cases[] = {
      {"on the bus", true, "pelorin-cli: the adapter is in use by pelorin-cli, process ", 1},
      // The board in a folder is held by the process that opened it.
      {"on the virtual board", false, "the virtual board is in use by process ", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string hex = dir.Write("p.hex", PagesFile(96));
    const std::string board = dir.File("board");
    std::vector<std::string> env;
    std::unique_ptr<ChildProcess> bus;
    if (c.bus) {
      // The bus, its command only waiting: the programs join it from here.
      const std::string env_file = dir.File("bus.env");
      bus = std::make_unique<ChildProcess>(
          std::vector<std::string>{PELORIN_USB_BOARD, board + ",fast", "--", "sh", "-c",
                                   "env >" + ShellQuoted(env_file) + " && exec sleep 600"},
          std::vector<std::string>{}, dir.File("bus.out"), dir.File("bus.err"), "", true);
      ASSERT_TRUE(WaitUntil(
          [&] { return ReadText(env_file).find("PELORIN_LOCK_DIR=") != std::string::npos; },
          60000));
      env = BusEnvironment(env_file);
      ASSERT_EQ(env.size(), 3u);
    } else {
      env = {"PELORIN_BOARD=virtual:" + board + ",fast"};
    }
    auto run = [&](const std::vector<std::string>& args, const std::string& name) {
      std::vector<std::string> argv = {PELORIN_CLI};
      argv.insert(argv.end(), args.begin(), args.end());
      ChildProcess cli(argv, env, dir.File(name + ".out"), dir.File(name + ".err"));
      return cli.Wait();
    };
    // The first flashes, a line after each burst (-v) into a pipe nobody
    // reads: once it is full the first waits between two bursts, holding
    // the adapter whatever the machine's pace, while the second tries.
    FullPipe steps(dir.File("first.steps"));
    ChildProcess first({PELORIN_CLI, "-q", "-v", "flash", hex}, env, dir.File("first.out"),
                       steps.path());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(steps.WaitUntilFull(60000));
    const std::string before = ReadText(board + "/events.log");
    ASSERT_NE(before.find("page 0x0000\n"), std::string::npos) << before;
    EXPECT_EQ(run({"info"}, "second"), c.refused_status);
    EXPECT_EQ(dir.Read("second.out"), "");
    const std::string err = dir.Read("second.err");
    EXPECT_NE(err.find(c.refusal_start + std::to_string(first.pid())), std::string::npos) << err;
    // Refused at once: it never entered programming mode (the one "enable"
    // is the first's).
    EXPECT_EQ(CountLines(ReadText(board + "/events.log"), "enable"), 1);
    steps.Drain();
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_NE(steps.Finish().find("step"), std::string::npos);
    EXPECT_EQ(dir.Read("first.out"), " ........\n  ok  \n");
    EXPECT_EQ(run({"-q", "verify", hex}, "verify"), 0) << dir.Read("verify.err");
    EXPECT_EQ(dir.Read("verify.out"), "verify ok\n");
    EXPECT_EQ(run({"info"}, "third"), 0) << dir.Read("third.err");
    EXPECT_NE(dir.Read("third.out").find("signature: 0x1E 0x97 0x05"), std::string::npos);
    const std::string all = ReadText(board + "/events.log");
    EXPECT_EQ(all.find("violation"), std::string::npos) << all;
    if (bus) {
      bus->SignalGroup(SIGTERM);
      bus->Wait();
    }
  }
}

}  // namespace
}  // namespace pelorin::testing
