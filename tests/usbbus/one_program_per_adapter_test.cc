// Two programs on one adapter, as whole processes: on the virtual USB bus
// (the real backend, the claim of the adapter across processes) and on the
// virtual board in a folder (its board.lock). The second program's command
// is refused naming the first and touches nothing; the first's result holds
// (verify finds the board as it said); the second works once the first has
// ended. The window's side of it: tests/app/usb_board_window_test.cc.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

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

TEST(OneProgramPerAdapter, TheSecondCommandLineIsRefusedNamingTheFirstAndWorksOnceItEnded) {
  struct Case {
    const char* what;
    bool bus;
    std::string refusal_start;  // of the second's reason line, then the first's process id
    int refused_status;
  } cases[] = {
      {"on the bus", true, "pelorin-cli: the adapter is in use by pelorin-cli, process ", 1},
      // The board in a folder is held by the process that opened it.
      {"on the virtual board", false, "the virtual board is in use by process ", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string hex = dir.Write("p.hex", PagesFile(48));
    const std::string board = dir.File("board");
    const std::string cli = ShellQuoted(PELORIN_CLI);
    const std::string log = ShellQuoted(board + "/events.log");
    auto at = [&](const std::string& name) { return ShellQuoted(dir.File(name)); };
    // The first flashes; once its pages are being written it is held still
    // (SIGSTOP), so that it holds the adapter whatever the machine's pace,
    // while the second tries; then it goes on to its end.
    const std::string script =
        cli + " -q flash " + ShellQuoted(hex) + " >" + at("first.out") + " 2>" + at("first.err") +
        " &\nfirst=$!\necho $first >" + at("first.pid") + "\nuntil grep -q '^page 0x0000$' " + log +
        " 2>/dev/null; do sleep 0.01; done\nkill -STOP $first\n" + cli + " info >" +
        at("second.out") + " 2>" + at("second.err") + "\necho $? >" + at("second.status") +
        "\ncp " + log + " " + at("events.after-second") +
        "\nkill -CONT $first\nwait $first\necho $? >" + at("first.status") + "\n" + cli +
        " -q verify " + ShellQuoted(hex) + " >" + at("verify.out") + " 2>&1\necho $? >" +
        at("verify.status") + "\n" + cli + " info >" + at("third.out") + " 2>&1\necho $? >" +
        at("third.status") + "\n";
    const std::string command = c.bus ? "env -u PELORIN_BOARD timeout 300 " +
                                            ShellQuoted(PELORIN_USB_BOARD) + " " +
                                            ShellQuoted(board) + " -- sh -c " + ShellQuoted(script)
                                      : "PELORIN_BOARD=" + ShellQuoted("virtual:" + board) +
                                            " timeout 300 sh -c " + ShellQuoted(script);
    ASSERT_EQ(RunCommand(command + " 2>" + at("outer.err")), 0) << dir.Read("outer.err");

    std::string pid = dir.Read("first.pid");
    pid.erase(pid.find_last_not_of('\n') + 1);
    EXPECT_EQ(dir.Read("second.status"), std::to_string(c.refused_status) + "\n");
    EXPECT_EQ(dir.Read("second.out"), "");
    const std::string err = dir.Read("second.err");
    EXPECT_NE(err.find(c.refusal_start + pid), std::string::npos) << err;
    // Refused at once: it never entered programming mode (the one "enable"
    // is the first's).
    EXPECT_EQ(CountLines(dir.Read("events.after-second"), "enable"), 1);
    EXPECT_EQ(dir.Read("first.status"), "0\n") << dir.Read("first.err");
    EXPECT_EQ(dir.Read("first.out"), " ........\n  ok  \n");
    EXPECT_EQ(dir.Read("verify.status"), "0\n") << dir.Read("verify.out");
    EXPECT_EQ(dir.Read("verify.out"), "verify ok\n");
    EXPECT_EQ(dir.Read("third.status"), "0\n") << dir.Read("third.out");
    EXPECT_NE(dir.Read("third.out").find("signature: 0x1E 0x97 0x05"), std::string::npos);
    const std::string all = dir.Read("board/events.log");
    EXPECT_EQ(all.find("violation"), std::string::npos) << all;
  }
}

}  // namespace
}  // namespace pelorin::testing
