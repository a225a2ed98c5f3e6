// Programs that share the board, as whole processes. Two programs on one
// adapter: on the virtual USB bus (the real backend, the claim of the
// adapter across processes) and on the virtual board in a folder (its
// board.lock), the second program's command is refused naming the first
// and touches nothing; the first's result holds (verify finds the board as
// it said); the second works once the first has ended (the window's side
// of it: tests/app/usb_board_window_test.cc). The bus outlives any client:
// one killed with its synchronous captures unread leaves the bus to the
// next at once.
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

// pelorin-usb-board with the board in `board` (options after it), its
// command only waiting: programs join it from here with `*env`.
std::unique_ptr<ChildProcess> StartBus(const TempDir& dir, const std::string& board,
                                       std::vector<std::string>* env) {
  const std::string env_file = dir.File("bus.env");
  auto bus = std::make_unique<ChildProcess>(
      std::vector<std::string>{PELORIN_USB_BOARD, board, "--", "sh", "-c",
                               "env >" + ShellQuoted(env_file) + " && exec sleep 600"},
      std::vector<std::string>{}, dir.File("bus.out"), dir.File("bus.err"), "", true);
  const bool up = WaitUntil(
      [&] { return ReadText(env_file).find("PELORIN_LOCK_DIR=") != std::string::npos; }, 60000);
  EXPECT_TRUE(up) << ReadText(dir.File("bus.err"));
  *env = BusEnvironment(env_file);
  EXPECT_EQ(env->size(), 3u);
  return bus;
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
      bus = StartBus(dir, board + ",fast", &env);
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

// A libftdi client that writes 1,000 bytes in synchronous mode, reads none
// of the captures, and is killed: the bus drops its claim and its queued
// bytes at once, and the next program's `info` gets its answer, round after
// round; the bus ends once its command has.
TEST(BusClients, AClientKilledWithItsCapturesUnreadLeavesTheBusToTheNext) {
  TempDir dir;
  std::vector<std::string> env;
  const std::unique_ptr<ChildProcess> bus = StartBus(dir, dir.File("board") + ",fast", &env);
  ASSERT_EQ(env.size(), 3u);
  std::string prefix = "env";
  for (const std::string& item : env) prefix += " " + ShellQuoted(item);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ChildProcess client({PELORIN_STALLED_CLIENT}, env, dir.File("client.out"),
                        dir.File("client.err"));
    ASSERT_TRUE(WaitUntil([&] { return ReadText(dir.File("client.out")) == "submitted\n"; }, 60000))
        << ReadText(dir.File("client.out"));
    client.Signal(SIGKILL);
    EXPECT_EQ(client.Wait(), -SIGKILL);
    // The bound is the issue's own: an answer, not a hang (124 from timeout).
    EXPECT_EQ(
        RunCommand(prefix + " timeout 5 " + ShellQuoted(PELORIN_CLI) + " info >" +
                   ShellQuoted(dir.File("info.out")) + " 2>" + ShellQuoted(dir.File("info.err"))),
        0)
        << ReadText(dir.File("info.err"));
    EXPECT_NE(ReadText(dir.File("info.out")).find("signature: 0x1E 0x97 0x05"), std::string::npos);
  }
  bus->SignalGroup(SIGTERM);
  EXPECT_EQ(bus->Wait(), 128 + SIGTERM);
}

// `info` through the bus's second adapter, an FTDI chip with no board
// behind it: no answer to its reads, round after round, ends the command
// within its reads' bounds (the outer timeout, 124, would say it hung), and
// so does a SIGTERM in the middle of them (128 + 15).
TEST(BusClients, InfoThroughAnAdapterWithNoBoardBehindItEndsAndEndsOnSigterm) {
  TempDir dir;
  std::vector<std::string> env;
  const std::unique_ptr<ChildProcess> bus =
      StartBus(dir, dir.File("board") + ",fast,second-adapter=FT0THER1", &env);
  ASSERT_EQ(env.size(), 3u);
  std::string prefix = "env PELORIN_ADAPTER=serial:FT0THER1";
  for (const std::string& item : env) prefix += " " + ShellQuoted(item);
  const std::string info = prefix + " timeout 60 " + ShellQuoted(PELORIN_CLI) + " info";
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(RunCommand(info + " >" + ShellQuoted(dir.File("info.out")) + " 2>" +
                         ShellQuoted(dir.File("info.err"))),
              1);
    EXPECT_NE(ReadText(dir.File("info.err")).find("the board could not be read"), std::string::npos)
        << ReadText(dir.File("info.err"));
  }
  // SIGTERM once the second adapter has been spoken to (its vendor
  // requests in usb.log).
  const std::string log = ShellQuoted(dir.File("board/usb.log"));
  const std::string script =
      "lines=$(wc -l <" + log + ")\n" + info + " >" + ShellQuoted(dir.File("term.out")) + " 2>" +
      ShellQuoted(dir.File("term.err")) + " &\npid=$!\nuntil tail -n +$((lines + 1)) " + log +
      " | grep -q '^FT0THER1: '; do sleep 0.01; done\nkill -TERM $pid\n"
      "wait $pid\n";
  EXPECT_EQ(RunCommand("sh -c " + ShellQuoted(script)), 128 + SIGTERM)
      << ReadText(dir.File("term.err"));
  bus->SignalGroup(SIGTERM);
  EXPECT_EQ(bus->Wait(), 128 + SIGTERM);
}

// COMMAND starts with the default SIGPIPE whatever the bus was given (a
// shell that ignores it), as a shell starts a pipeline: `yes` ends silently
// when `head` has gone; with SIGPIPE ignored it would complain of a broken
// pipe. And with the bus's environment: PELORIN_BOARD gone, the preload on.
TEST(BusClients, TheCommandStartsWithTheDefaultSigpipeAndTheBussEnvironment) {
  TempDir dir;
  const std::string script =
      "trap '' PIPE; PELORIN_BOARD=virtual:/nowhere exec " + ShellQuoted(PELORIN_USB_BOARD) + " " +
      ShellQuoted(dir.File("board") + ",fast") + " -- sh -c " +
      ShellQuoted(
          "yes | head -n 1; echo \"board=${PELORIN_BOARD-unset}\"; case $LD_PRELOAD in "
          "*umockdev*) echo preload;; esac") +
      " >" + ShellQuoted(dir.File("out.txt")) + " 2>" + ShellQuoted(dir.File("err.txt"));
  EXPECT_EQ(RunCommand("timeout 60 sh -c " + ShellQuoted(script)), 0)
      << ReadText(dir.File("err.txt"));
  EXPECT_EQ(ReadText(dir.File("out.txt")), "y\nboard=unset\npreload\n");
  EXPECT_EQ(ReadText(dir.File("err.txt")), "");
}

}  // namespace
}  // namespace pelorin::testing
