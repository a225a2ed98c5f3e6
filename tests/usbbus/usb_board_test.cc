// pelorin-usb-board as a whole process: the tool with PELORIN_BOARD unset,
// its real backend (libftdi 1.5, libusb) on the virtual USB bus, against the
// same board at the six adapter calls; the bus's faults as the user sees
// them; other libftdi programs on the same bus, one of them on libusb 0.1;
// signals, killed clients and a loaded machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/avr_programs.h"
#include "tests/support/child_process.h"
#include "tests/support/running_board.h"
#include "tests/support/temp_dir.h"

namespace pelorin::testing {
namespace {

// A command that hangs is cut off after this (exit status 124).
constexpr int kProcessLimitS = 300;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What pelorin-cli says after the boxes when no adapter is on the bus.
constexpr const char* kNoAdapterHint = "pelorin-cli: no FTDI adapter is plugged in ";

// Polls `path` until a line of it starts with `prefix`, for up to 60 s.
bool WaitForLine(const std::string& path, const std::string& prefix) {
  return WaitUntil(
      [&] {
        for (const std::string& line : Lines(ReadText(path))) {
          if (line.starts_with(prefix)) return true;
        }
        return false;
      },
      60000);
}

class UsbBoard : public ::testing::Test {
 protected:
  // `program` with `args` on the bus with the board in `name` (options after
  // it); its output in name.out and name.err.
  int OnBus(const std::string& name, const std::string& options, const std::string& program,
            const std::string& args, int limit_s = kProcessLimitS) {
    return RunCommand("env -u PELORIN_BOARD timeout " + std::to_string(limit_s) + " " +
                      ShellQuoted(PELORIN_USB_BOARD) + " " +
                      ShellQuoted(files_.File(name) + options) + " -- " + ShellQuoted(program) +
                      " " + args + " >" + ShellQuoted(files_.File(name + ".out")) + " 2>" +
                      ShellQuoted(files_.File(name + ".err")));
  }
  int CliOnBus(const std::string& name, const std::string& options, const std::string& args) {
    return OnBus(name, options, PELORIN_CLI, args);
  }
  // The same command on the board at the six adapter calls.
  int CliOnSixCalls(const std::string& name, const std::string& options, const std::string& args) {
    return RunCommand(
        "PELORIN_BOARD=" + ShellQuoted("virtual:" + files_.File(name) + options) + " timeout " +
        std::to_string(kProcessLimitS) + " " + ShellQuoted(PELORIN_CLI) + " " + args + " >" +
        ShellQuoted(files_.File(name + ".out")) + " 2>" + ShellQuoted(files_.File(name + ".err")));
  }
  // pelorin-usb-board as a child process (a job of its own), the command's
  // output in name.out and name.err.
  std::unique_ptr<ChildProcess> StartOnBus(const std::string& name, const std::string& options,
                                           const std::vector<std::string>& command) {
    std::vector<std::string> argv = {PELORIN_USB_BOARD, files_.File(name) + options, "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    auto child =
        std::make_unique<ChildProcess>(argv, std::vector<std::string>{}, files_.File(name + ".out"),
                                       files_.File(name + ".err"), "", true);
    EXPECT_TRUE(child->started());
    return child;
  }
  std::string Read(const std::string& name) const { return files_.Read(name); }
  // Both boards ended the same: state files and what the command printed.
  void ExpectSameBoards() const {
    EXPECT_EQ(Read("usb/fuses.txt"), Read("six/fuses.txt"));
    EXPECT_EQ(Read("usb/events.log"), Read("six/events.log"));
    EXPECT_TRUE(files_.ReadBytes("usb/flash.bin") == files_.ReadBytes("six/flash.bin"));
    EXPECT_EQ(Read("usb.out"), Read("six.out"));
    EXPECT_EQ(Read("usb.err"), Read("six.err"));
  }

  TempDir files_;
};

TEST_F(UsbBoard, FusePresetsThroughTheRealBackendLeaveWhatTheSixCallBoardLeaves) {
  for (const char* preset : {"bootloader16", "irc8"}) {
    SCOPED_TRACE(preset);
    // A factory-fresh chip, so that both presets change the fuses.
    ASSERT_EQ(CliOnBus("usb", ",fast,factory", std::string("fuses ") + preset), 0)
        << Read("usb.err");
    ASSERT_EQ(CliOnSixCalls("six", ",fast,factory", std::string("fuses ") + preset), 0);
    ExpectSameBoards();
    EXPECT_NE(Read("usb/events.log").find("fuse low"), std::string::npos);
  }
}

TEST_F(UsbBoard, AnAvrGccProgramAbove64KiBIsFlashedAsTheSixCallBoardFlashesIt) {
  ASSERT_NE(BuildFarTableProgram(files_), "");
  const std::string f = ShellQuoted(files_.File("far"));
  // The fast upload sets the latency timer for its synchronous reads, and
  // writes the pages in one open.
  for (const char* option : {"", " --fast"}) {
    SCOPED_TRACE(option);
    std::filesystem::remove_all(files_.path() / "usb");
    std::filesystem::remove_all(files_.path() / "six");
    ASSERT_EQ(CliOnBus("usb", ",fast", "-q flash " + f + ".hex" + option), 0) << Read("usb.err");
    ASSERT_EQ(CliOnSixCalls("six", ",fast", "-q flash " + f + ".hex" + option), 0);
    ExpectSameBoards();
    EXPECT_EQ(Read("usb.out"), " ........\n  ok  \n");
    EXPECT_NE(Read("usb/events.log").find("page 0xC080"), std::string::npos);
    EXPECT_EQ(Read("usb/events.log").find("violation"), std::string::npos);
  }
}

TEST_F(UsbBoard, EachBurstDetachesTheSerialDriverAndAttachesItAgain) {
  // With DISCONNECT_CLAIM, and on an older kernel without it (GETDRIVER,
  // IOCTL(DISCONNECT), CLAIMINTERFACE).
  for (const char* kernel : {"", ",no-disconnect-claim"}) {
    SCOPED_TRACE(kernel);
    std::filesystem::remove_all(files_.File("usb"));
    ASSERT_EQ(CliOnBus("usb", std::string(",fast") + kernel, "fuses bootloader16"), 0)
        << Read("usb.err");
    // Every claim between the driver's detach and the release, the driver
    // attached again after each release: the board's serial port is back
    // between bursts.
    const std::vector<std::string> log = Lines(Read("usb/usb.log"));
    int bursts = 0;
    for (std::size_t i = 0; i < log.size();) {
      ASSERT_EQ(log[i], "ftdi_sio detached") << i;
      ASSERT_EQ(log[i + 1], "interface 0 claimed") << i;
      std::size_t j = i + 2;
      while (j < log.size() && log[j] != "interface 0 released") ++j;
      ASSERT_LT(j + 1, log.size());
      EXPECT_EQ(log[j + 1], "ftdi_sio attached");
      i = j + 2;
      ++bursts;
    }
    EXPECT_GT(bursts, 10);
  }
}

TEST_F(UsbBoard, EachCommandBeyondTheWindowOpensTheAdapterOnce) {
  ASSERT_NE(BuildFarTableProgram(files_), "");
  const std::string hex = ShellQuoted(files_.File("far.hex"));
  std::string settings(4096, '\0');
  for (std::size_t i = 0; i < settings.size(); ++i) settings[i] = static_cast<char>(i * 13);
  const std::string eeprom = ShellQuoted(files_.Write("e.bin", settings));
  const std::string back = ShellQuoted(files_.File("back.eep"));
  // And on an adapter that samples its pins for the computer in
  // asynchronous mode (async-samples): within the one open, each change from
  // the asynchronous line images to synchronous transfers purges those
  // samples, so none is taken for a capture.
  for (const char* options : {",fast", ",fast,async-samples"}) {
    for (const std::string& args :
         {"flash " + hex + " --fast", "verify " + hex, std::string("info"),
          "flash " + hex + " --fast --verify", "eeprom write " + eeprom + " --verify",
          "eeprom verify " + eeprom, "eeprom read " + back,
          std::string("fuses set --low 0xFF --high 0xD9 --extended 0xFD --verify"),
          std::string("lock 2"), std::string("erase")}) {
      SCOPED_TRACE(options + (", " + args));
      std::filesystem::remove(files_.path() / "usb" / "usb.log");
      ASSERT_EQ(CliOnBus("usb", options, args), 0) << Read("usb.err");
      const std::vector<std::string> log = Lines(Read("usb/usb.log"));
      EXPECT_EQ(std::count(log.begin(), log.end(), "interface 0 claimed"), 1);
      EXPECT_EQ(std::count(log.begin(), log.end(), "ftdi_sio detached"), 1);
      // The command's claim finds the adapter as its open does: no string
      // is asked of it.
      EXPECT_EQ(std::count_if(
                    log.begin(), log.end(),
                    [](const std::string& line) { return line.starts_with("string descriptor"); }),
                0);
    }
    EXPECT_EQ(Read("usb/events.log").find("violation"), std::string::npos);
  }
}

// A synchronous burst of whole packets is read in transfers the size of its
// packets, so each transfer ends with its last full packet: none waits for a
// packet of status bytes alone that the latency timer sends. The adapter's
// timer here runs out no sooner than 90 ms (shorter than libusb's wait for
// a read, longer than any stall of the bus's thread), and the bus logs a
// read that ended on it.
TEST_F(UsbBoard, EachSynchronousBurstOfWholePacketsIsReadWithoutWaitingForTheLatencyTimer) {
  for (const char* args :
       {"info", "fuses set --low 0xFF --high 0xD9 --extended 0xFD --verify", "erase", "lock 2"}) {
    SCOPED_TRACE(args);
    std::filesystem::remove(files_.path() / "usb" / "usb.log");
    ASSERT_EQ(CliOnBus("usb", ",fast,latency-floor=90", args), 0) << Read("usb.err");
    const std::string log = Read("usb/usb.log");
    EXPECT_EQ(log.find("ended by the latency timer"), std::string::npos) << log;
    EXPECT_NE(log.find("bit mode 4"), std::string::npos) << log;
  }
}

// On a loaded machine (stress-ng beside the runs), on the bus and at the six
// calls with the board's real pacing: a full fast upload either writes every
// page, or fails naming the page that did not finish; it never says "  ok  "
// with a page missing.
TEST_F(UsbBoard, UnderLoadAFullFastUploadWritesEveryPageOrNamesTheOneItDidNot) {
  std::string image(131072, '\0');
  std::uint32_t x = 4711;
  for (char& c : image) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 16);
  }
  image.replace(0, 2, "\xFF\xCF");  // rjmp .-2: released, the board loops
  files_.Write("full.bin", image);
  ASSERT_EQ(
      RunCommand(std::string(PELORIN_AVR_OBJCOPY) + " -I binary -O ihex " +
                 ShellQuoted(files_.File("full.bin")) + " " + ShellQuoted(files_.File("full.hex"))),
      0);
  ChildProcess load({"/usr/bin/stress-ng", "--cpu", "12", "--timeout", "400s", "--quiet"}, {},
                    "/dev/null", "/dev/null");
  ASSERT_TRUE(load.started());
  const std::vector<std::string> names = {"usb1", "usb2", "six1", "six2"};
  std::vector<std::unique_ptr<ChildProcess>> runs;
  for (const std::string& name : names) {
    std::vector<std::string> argv = {PELORIN_CLI, "flash", files_.File("full.hex"), "--fast"};
    std::vector<std::string> env = {"PELORIN_BOARD=virtual:" + files_.File(name)};
    if (name.starts_with("usb")) {
      argv.insert(argv.begin(), {"/usr/bin/env", "-u", "PELORIN_BOARD", PELORIN_USB_BOARD,
                                 files_.File(name), "--"});
      env.clear();
    }
    runs.push_back(std::make_unique<ChildProcess>(argv, env, files_.File(name + ".out"),
                                                  files_.File(name + ".err")));
    ASSERT_TRUE(runs.back()->started());
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::string& name = names[i];
    SCOPED_TRACE(name);
    const int status = runs[i]->Wait();
    const std::string events = Read(name + "/events.log");
    if (status == 0) {
      EXPECT_EQ(Read(name + ".out"), " ........\n  ok  \n");
      EXPECT_TRUE(files_.ReadBytes(name + "/flash.bin") ==
                  std::vector<std::uint8_t>(image.begin(), image.end()));
      EXPECT_EQ(events.find("violation:"), std::string::npos) << events.substr(0, 2000);
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(Read(name + ".out"), " ........\n Fehler\n");
      EXPECT_NE(Read(name + ".err").find("pelorin-cli: page 0x"), std::string::npos)
          << Read(name + ".err");
    }
  }
  load.Signal(SIGTERM);
  load.Wait();
}

TEST_F(UsbBoard, FaultsShowTheBoxesTheResultAndTheHintOfTheirCause) {
  struct Case {
    const char* option;
    const char* hint;  // the last line on standard error, or "" for none
  } cases[] = {
      {",unplugged",
       "pelorin-cli: no FTDI adapter is plugged in (none found on the USB bus): check the board's "
       "cable with pelorin-cli adapters, which lists the adapters it finds (another cable or port "
       "if it lists none), or try the virtual board with PELORIN_BOARD=virtual"},
      {",busy",
       "pelorin-cli: the FTDI adapter 0403:6001 (/dev/bus/usb/001/002) is plugged in, but "
       "another program holds it: end that program and try again"},
      {",no-permission",
       "pelorin-cli: the FTDI adapter 0403:6001 (/dev/bus/usb/001/002) is plugged in, but this "
       "user may not open it: install the udev rule 60-pelorin.rules, then unplug the board and "
       "plug it in again"},
  };
  // What the window would show: the boxes of a board that is not there.
  ASSERT_EQ(CliOnSixCalls("six", ",fast,unplugged", "fuses irc8"), 1);
  const std::vector<std::string> boxes = Lines(Read("six.err"));
  ASSERT_EQ(boxes.front(), "FT_Open - Device not found...");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(CliOnBus("usb", std::string(",fast") + c.option, "fuses irc8"), 1);
    EXPECT_EQ(Read("usb.out"), Read("six.out"));
    std::vector<std::string> err = Lines(Read("usb.err"));
    if (c.hint[0] != '\0') {
      ASSERT_FALSE(err.empty());
      EXPECT_EQ(err.back(), c.hint);
      err.pop_back();
    }
    EXPECT_EQ(err, boxes);
    EXPECT_EQ(Read("usb/events.log"), "");
  }
}

TEST_F(UsbBoard, PulledMidTransferTheWriteFailsAndTheAdapterIsGoneAfterwards) {
  // A page's stream is 24,672 bytes: the adapter goes in its middle, after
  // the erase.
  files_.Write("p.hex", ":100000000C945C000C9479000C9479000C947900A9\r\n:00000001FF\r\n");
  EXPECT_EQ(CliOnBus("usb", ",fast,unplug-after-bytes=20000",
                     "flash " + ShellQuoted(files_.File("p.hex"))),
            1);
  const std::vector<std::string> err = Lines(Read("usb.err"));
  // The write that was cut fails; every open after it finds no adapter.
  const auto write = std::find(err.begin(), err.end(), "FT_Write - General IO error...");
  ASSERT_NE(write, err.end()) << Read("usb.err");
  const auto open = std::find(write, err.end(), "FT_Open - Device not found...");
  EXPECT_NE(open, err.end());
  EXPECT_EQ(std::find(open, err.end(), "FT_Write - General IO error..."), err.end());
  EXPECT_EQ(Read("usb.out"), " ........\n Fehler\n");
  const std::string log = Read("usb/usb.log");
  EXPECT_NE(log.find("unplugged after 20000 bytes\n"), std::string::npos) << log;
  EXPECT_NE(log.find("removed\n"), std::string::npos) << log;
  EXPECT_EQ(Read("usb/events.log").find("page"), std::string::npos);
}

// The board's own pull at the erase, after the fast upload timed the
// adapter's pace in however many rounds: the bus loses the adapter there.
TEST_F(UsbBoard, PulledAtTheEraseOfAFastUploadNothingIsErasedAndTheAdapterIsGone) {
  files_.Write("p.hex", ":100000000C945C000C9479000C9479000C947900A9\r\n:00000001FF\r\n");
  EXPECT_EQ(
      CliOnBus("usb", ",fast,unplug-at=erase", "flash --fast " + ShellQuoted(files_.File("p.hex"))),
      1);
  // The call after the write the bus took whole fails (the bytes were in
  // the chip's FIFO), and every open after it finds no adapter.
  const std::vector<std::string> err = Lines(Read("usb.err"));
  const auto failed = std::find_if(err.begin(), err.end(), [](const std::string& line) {
    return line.starts_with("FT_") && !line.starts_with("FT_Open");
  });
  ASSERT_NE(failed, err.end()) << Read("usb.err");
  EXPECT_NE(std::find(failed, err.end(), "FT_Open - Device not found..."), err.end())
      << Read("usb.err");
  EXPECT_EQ(Read("usb.out"), " ........\n Fehler\n");
  EXPECT_NE(Read("usb/usb.log").find("unplugged after "), std::string::npos);
  const std::vector<std::string> events = Lines(Read("usb/events.log"));
  EXPECT_EQ(events.front(), "enable");
  EXPECT_EQ(std::find(events.begin(), events.end(), "erase"), events.end());
}

TEST_F(UsbBoard, PulledAmidTheEepromPagesTheWriteFailsAndSaysSo) {
  // Each page's stream is 577 bytes in the same open: the adapter goes some
  // 150 pages in, past the pace's timing bursts however many rounds a slow
  // or loaded machine makes them take (at most about 10 KiB).
  files_.Write("e.bin", std::string(4096, '\x5A'));
  EXPECT_EQ(CliOnBus("usb", ",fast,unplug-after-bytes=100000",
                     "-q eeprom write " + ShellQuoted(files_.File("e.bin"))),
            1);
  const std::vector<std::string> events = Lines(Read("usb/events.log"));
  const auto pages = std::count_if(events.begin(), events.end(), [](const std::string& line) {
    return line.starts_with("eeprom page ");
  });
  EXPECT_GT(pages, 0);
  EXPECT_LT(pages, 512);
  // The reason names the first failed call, which the release's follows,
  // and the pages confirmed before it: those the chip wrote, or one fewer
  // when the pull came in the poll that was to confirm the last one (the
  // count claims only what the chip confirmed). Then the hint of what the
  // release's open found: the adapter gone.
  const std::string err = Read("usb.err");
  const std::string before_count =
      "FT_Write - General IO error...\n"
      "FT_Open - Device not found...\n"
      "pelorin-cli: the EEPROM could not be written: the adapter call FT_Write failed "
      "(General IO error), ";
  ASSERT_TRUE(err.starts_with(before_count)) << err;
  const std::size_t count_end = err.find(' ', before_count.size());
  ASSERT_NE(count_end, std::string::npos) << err;
  const long claimed = std::stol(err.substr(before_count.size(), count_end - before_count.size()));
  EXPECT_TRUE(claimed == pages || claimed == pages - 1)
      << claimed << " claimed, " << pages << " on the board";
  EXPECT_EQ(err.substr(count_end),
            " of 512 pages written; check that the board's USB cable is plugged in and that "
            "no other program holds the adapter\n"
            "pelorin-cli: no FTDI adapter is plugged in (none found on the USB bus): check the "
            "board's cable with pelorin-cli adapters, which lists the adapters it finds "
            "(another cable or port if it lists none), or try the virtual board with "
            "PELORIN_BOARD=virtual\n");
  EXPECT_EQ(Read("usb.out"), "");
  EXPECT_NE(Read("usb/usb.log").find("unplugged after 100000 bytes\n"), std::string::npos);
}

TEST_F(UsbBoard, TheFlashedProgramAnswersOnTheTtyOfTheBoardsAdapter) {
  const std::string hex = BuildExample(files_, "echo");
  // The command's terminal calls (stty's) reach the board's pseudo-terminal.
  ASSERT_EQ(OnBus("usb", ",fast", "/bin/sh",
                  "-c " + ShellQuoted(ShellQuoted(PELORIN_CLI) + " flash " + ShellQuoted(hex) +
                                      " >/dev/null && stty -F /dev/ttyUSB0 raw 9600 && "
                                      "timeout 5 head -c " +
                                      std::to_string(kEchoGreeting.size()) + " /dev/ttyUSB0")),
            0)
      << Read("usb.err");
  EXPECT_EQ(Read("usb.out"), kEchoGreeting);
}

// pelorin-cli monitor finds the board's port as the window does: COM3 is
// the tty of the board's adapter.
TEST_F(UsbBoard, MonitorTalksToTheFlashedProgramOnTheTtyOfTheBoardsAdapter) {
  const std::string hex = BuildExample(files_, "echo");
  const std::string cli = ShellQuoted(PELORIN_CLI);
  ASSERT_EQ(OnBus("usb", ",fast", "/bin/sh",
                  "-c " + ShellQuoted(cli + " -q flash " + ShellQuoted(hex) +
                                      " >/dev/null && printf 'abc\\n' | " + cli +
                                      " monitor --until bcd --timeout 5")),
            0)
      << Read("usb.err");
  EXPECT_NE(Read("usb.out").find("bcd"), std::string::npos) << Read("usb.out");
  EXPECT_NE(Read("usb.err").find("monitor: COM3 (/dev/ttyUSB0) at 9600 baud\n"), std::string::npos)
      << Read("usb.err");
}

TEST_F(UsbBoard, TerminalProgramsTalkToTheBoardOnTheTtyOfItsAdapterAsOnARealOne) {
  const std::string hex = BuildExample(files_, "echo");
  ASSERT_EQ(CliOnBus("usb", ",fast", "flash " + ShellQuoted(hex)), 0) << Read("usb.err");
  const bool picocom = RunCommand("command -v picocom >/dev/null") == 0;
  // Each program on the bus with the echo program running: what it prints
  // holds `answer` (or, at a rate the program's UART does not run at,
  // bytes but no text of the program's: 3.5 s take in its second greeting,
  // 2 s after its start). Those that talk to it wait for its greeting
  // first: the program takes bytes only once it runs, which on a loaded
  // machine may be seconds after the bus came up.
  const std::string greeted =
      "stty -F /dev/ttyUSB0 raw -echo 9600 && timeout 60 grep -a -m1 -q 'plus one' /dev/ttyUSB0 "
      "&& ";
  struct Case {
    const char* what;
    bool uses_picocom;
    std::string command;
    std::string answer;  // empty: garbage wanted
  } cases[] = {
      {"the tests' own terminal program, every call through ioctl()", false,
       ShellQuoted(PELORIN_TTY_PROBE) + " /dev/ttyUSB0",
       "TCSETS ok\nrate 9600\nrate 10000\nrate 9600\nlines DTR RTS\nlines RTS\nlines DTR "
       "RTS\nexclusive 1\nflushed\noutput queue 0\nanswer B{\n"},
      {"picocom at 9600", true,
       greeted + "(sleep 1; printf Az; sleep 2) | picocom -b 9600 -q -x 3000 /dev/ttyUSB0", "B{"},
      {"stty, then echo and cat", false,
       greeted + "{ (sleep 1; printf Az >/dev/ttyUSB0) & timeout 3 cat /dev/ttyUSB0; }", "B{"},
      {"picocom at 19200", true, "sleep 4 | picocom -b 19200 -q -x 3500 /dev/ttyUSB0", ""},
      {"picocom at 12000, a rate of no standard (termios2)", true,
       "sleep 4 | picocom -b 12000 -q -x 3500 /dev/ttyUSB0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.uses_picocom && !picocom) {
      std::printf("picocom is not installed: left out: %s\n", c.what);
      continue;
    }
    // 124: timeout ended cat.
    const int rc = OnBus("usb", "", "/bin/sh", "-c " + ShellQuoted(c.command));
    EXPECT_TRUE(rc == 0 || rc == 124) << rc << " " << Read("usb.err");
    const std::string out = Read("usb.out");
    if (c.answer.empty()) {
      EXPECT_GT(out.size(), 10u) << out;
      EXPECT_EQ(out.find("echo"), std::string::npos) << out;
    } else if (c.answer.back() == '\n') {
      EXPECT_EQ(out, c.answer);
    } else {
      EXPECT_NE(out.find(c.answer), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  }
}

TEST_F(UsbBoard, AnEepromFileGoesThroughTheRealBackendByteExactAndTheProgramReadsIt) {
  const std::string eep = BuildEepromProgram(files_);
  ASSERT_NE(eep, "");
  const std::string cli = ShellQuoted(PELORIN_CLI);
  // Flashed first (its chip erase clears the EEPROM), then the EEPROM
  // written, read back, and the program started by the release heard on
  // the tty of the board's adapter.
  ASSERT_EQ(OnBus("usb", ",fast", "/bin/sh",
                  "-c " + ShellQuoted(cli + " flash " + ShellQuoted(files_.File("eemem.hex")) +
                                      " >/dev/null && " + cli + " eeprom write " +
                                      ShellQuoted(eep) + " && " + cli + " eeprom read " +
                                      ShellQuoted(files_.File("back.eep")) +
                                      " && stty -F /dev/ttyUSB0 raw 9600 && timeout 5 head -c "
                                      "120 /dev/ttyUSB0")),
            0)
      << Read("usb.err");
  const std::string out = Read("usb.out");
  EXPECT_TRUE(
      out.starts_with("eeprom written: 512 of 512 pages (0 erased already)\n"
                      "eeprom read: 4096 bytes\n"))
      << out;
  EXPECT_NE(out.find(std::string("[") + kEepromMessage + "]\r\n"), std::string::npos) << out;
  EXPECT_TRUE(Read("back.eep") == Read("eemem.eep"));
  EXPECT_EQ(Read("usb/events.log").find("violation"), std::string::npos);

  // The same write on the board at the six adapter calls leaves the same EEPROM.
  ASSERT_EQ(CliOnSixCalls("six", ",fast", "eeprom write " + ShellQuoted(eep)), 0)
      << Read("six.err");
  EXPECT_TRUE(files_.ReadBytes("usb/eeprom.bin") == files_.ReadBytes("six/eeprom.bin"));
}

TEST_F(UsbBoard, WhatTheProgramStoresInItsEepromIsReadBackThroughTheRealBackendAfterAReset) {
  const std::string hex = BuildSettingProgram(files_);
  ASSERT_NE(hex, "");
  const std::string cli = ShellQuoted(PELORIN_CLI);
  // The program finds its EEPROM erased after the flash and stores its
  // setting; the reset of `eeprom read` holds it, and it finds the setting
  // when the release starts it again.
  const std::string found = "timeout 10 grep -a -m1 -o 'found ..' /dev/ttyUSB0";
  ASSERT_EQ(
      OnBus("usb", ",fast", "/bin/sh",
            "-c " + ShellQuoted(cli + " flash " + ShellQuoted(hex) +
                                " >/dev/null && stty -F /dev/ttyUSB0 raw 9600 && " + found +
                                " && " + cli + " -q eeprom read " +
                                ShellQuoted(files_.File("back.bin")) + " >/dev/null && " + found)),
      0)
      << Read("usb.err");
  EXPECT_EQ(Read("usb.out"), "found FF\nfound 5A\n");
  const std::vector<std::uint8_t> back = files_.ReadBytes("back.bin");
  ASSERT_EQ(back.size(), 4096u);
  EXPECT_EQ(back[kSettingAddress], kSettingValue);
  EXPECT_EQ(files_.ReadBytes("usb/eeprom.bin"), back);
  EXPECT_EQ(Read("usb/events.log").find("violation"), std::string::npos);
}

// The second adapter's lines in usb.log: every vendor request it got.
std::vector<std::string> SecondAdapterLines(const std::string& log) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(log)) {
    if (line.starts_with("FT0THER1: ")) lines.push_back(line);
  }
  return lines;
}

TEST_F(UsbBoard, WithTwoAdaptersAndNoChoiceNoCommandTouchesEitherAndTheLineNamesBoth) {
  files_.Write("p.hex", ":100000000C945C000C9479000C9479000C947900A9\r\n:00000001FF\r\n");
  const std::string both =
      "pelorin-cli: 2 FTDI adapters are plugged in (serial:PL4R7N01 at /dev/bus/usb/001/002, "
      "serial:FT0THER1 at /dev/bus/usb/001/003) and none was touched: set PELORIN_ADAPTER to "
      "the board's, as in PELORIN_ADAPTER=serial:PL4R7N01";
  for (const std::string& command : std::vector<std::string>{
           "fuses bootloader16", "flash " + ShellQuoted(files_.File("p.hex")), "info"}) {
    SCOPED_TRACE(command);
    std::filesystem::remove_all(files_.File("usb"));
    EXPECT_EQ(CliOnBus("usb", ",fast,second-adapter=FT0THER1", command), 1);
    const std::vector<std::string> err = Lines(Read("usb.err"));
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.front(), "FT_Open - Device not found...");
    EXPECT_EQ(err.back(), both);
    // Neither adapter was claimed, the other one got no request at all.
    const std::string log = Read("usb/usb.log");
    EXPECT_EQ(log.find("claimed"), std::string::npos) << log;
    EXPECT_EQ(SecondAdapterLines(log), std::vector<std::string>()) << log;
    EXPECT_EQ(Read("usb/events.log"), "");
  }
}

TEST_F(UsbBoard, ChosenBySerialNumberTheBoardIsProgrammedAndTheOtherAdapterLeftAlone) {
  files_.Write("p.hex", ":100000000C945C000C9479000C9479000C947900A9\r\n:00000001FF\r\n");
  ASSERT_EQ(OnBus("usb", ",fast,second-adapter=FT0THER1", "/usr/bin/env",
                  "PELORIN_ADAPTER=serial:PL4R7N01 " + ShellQuoted(PELORIN_CLI) + " flash " +
                      ShellQuoted(files_.File("p.hex"))),
            0)
      << Read("usb.err");
  EXPECT_EQ(Read("usb.out"), " ........\n  ok  \n");
  const std::string log = Read("usb/usb.log");
  EXPECT_NE(log.find("bit mode 1"), std::string::npos) << log;
  EXPECT_EQ(SecondAdapterLines(log), std::vector<std::string>()) << log;
  EXPECT_EQ(files_.ReadBytes("usb/flash.bin")[0], 0x0C);
  // The same by place on the bus.
  std::filesystem::remove_all(files_.File("usb"));
  ASSERT_EQ(OnBus("usb", ",fast,second-adapter=FT0THER1", "/usr/bin/env",
                  "PELORIN_ADAPTER=usb:001/002 " + ShellQuoted(PELORIN_CLI) + " fuses irc8"),
            0)
      << Read("usb.err");
  EXPECT_EQ(SecondAdapterLines(Read("usb/usb.log")), std::vector<std::string>());
  // The log would tell: the other adapter, chosen, has its bit mode set. It
  // has no chip behind it, so the command fails once its first captures do
  // not come; what counts is in the log by then, so the command is cut off
  // well before the test's own limit if it does not end.
  std::filesystem::remove_all(files_.File("usb"));
  OnBus("usb", ",fast,second-adapter=FT0THER1", "/usr/bin/env",
        "PELORIN_ADAPTER=serial:FT0THER1 " + ShellQuoted(PELORIN_CLI) + " fuses irc8", 30);
  const std::vector<std::string> other = SecondAdapterLines(Read("usb/usb.log"));
  EXPECT_NE(std::find(other.begin(), other.end(), "FT0THER1: bit mode 1"), other.end());
  EXPECT_EQ(Read("usb/events.log"), "");
}

// fuses set's refusal of values that would lose the board, through the real
// backend: refused before the adapter is claimed, written with --force.
TEST_F(UsbBoard, FuseValuesThatWouldLoseTheBoardAreRefusedBeforeTheAdapterAndForceWritesThem) {
  EXPECT_EQ(CliOnBus("usb", ",fast", "fuses set --low 0xE3"), 2);
  const std::vector<std::string> err = Lines(Read("usb.err"));
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), "pelorin-cli: nothing written (--force writes these values)");
  EXPECT_EQ(Read("usb/usb.log").find("claimed"), std::string::npos) << Read("usb/usb.log");
  EXPECT_EQ(Read("usb/events.log"), "");
  EXPECT_EQ(Read("usb/fuses.txt"), "low 0xFF high 0xDC extended 0xFD lock 0xFF\n");

  EXPECT_EQ(CliOnBus("usb", ",fast", "fuses set --low 0xE3 --force"), 0) << Read("usb.err");
  EXPECT_TRUE(
      Read("usb.err").starts_with("pelorin-cli: --force: writing all the same: low fuse "
                                  "0xE3: "))
      << Read("usb.err");
  EXPECT_EQ(Read("usb/fuses.txt"), "low 0xE3 high 0xDC extended 0xFD lock 0xFF\n");
}

// `read` through the real backend: the flash from its first byte to the end
// of its last page that is not blank (here one only partly used, above
// 64 KiB), as avr-objcopy writes it, type-02 records included.
TEST_F(UsbBoard, ReadWritesTheFlashAsAvrObjcopyWritesIt) {
  ASSERT_NE(BuildFarTableProgram(files_), "");
  ASSERT_EQ(CliOnBus("usb", ",fast", "-q flash " + ShellQuoted(files_.File("far.hex")) + " --fast"),
            0)
      << Read("usb.err");
  ASSERT_EQ(CliOnBus("usb", ",fast", "-q read " + ShellQuoted(files_.File("back.hex"))), 0)
      << Read("usb.err");
  const std::vector<std::uint8_t> flash = files_.ReadBytes("usb/flash.bin");
  std::size_t last = flash.size();
  while (last > 0 && flash[last - 1] == 0xFF) --last;
  ASSERT_GT(last, 0x10000u);
  ASSERT_NE(last % 256, 0u) << "the last page is used whole";
  const std::size_t end = (last + 255) / 256 * 256;
  files_.Write("used.bin", std::string(flash.begin(), flash.begin() + end));
  ASSERT_EQ(
      RunCommand(ShellQuoted(PELORIN_AVR_OBJCOPY) + " -I binary -O ihex " +
                 ShellQuoted(files_.File("used.bin")) + " " + ShellQuoted(files_.File("used.hex"))),
      0);
  EXPECT_EQ(Read("back.hex"), Read("used.hex"));
  EXPECT_NE(Read("back.hex").find(":020000021000EC\r\n"), std::string::npos);
}

TEST_F(UsbBoard, AdaptersListsBothWithTheBoardsTtyAndWhatPicksEach) {
  ASSERT_EQ(CliOnBus("usb", ",fast,second-adapter=FT0THER1", "adapters"), 0) << Read("usb.err");
  EXPECT_EQ(Read("usb.out"),
            "usb:001/002 0403:6001 serial:PL4R7N01 tty:/dev/ttyUSB0 open:yes FTDI FT232R USB "
            "UART\n"
            "usb:001/003 0403:6001 serial:FT0THER1 tty:/dev/ttyUSB1 open:yes FTDI FT232R USB "
            "UART\n");
  ASSERT_EQ(CliOnBus("usb", ",fast,second-adapter=FT0THER1", "adapters --json"), 0);
  const std::string json = Read("usb.out");
  EXPECT_NE(json.find("\"serial\": \"PL4R7N01\", \"tty\": \"/dev/ttyUSB0\""), std::string::npos)
      << json;
  EXPECT_NE(json.find("\"choice\": \"serial:FT0THER1\""), std::string::npos) << json;
  // Listing reads strings only: no adapter was claimed.
  EXPECT_EQ(Read("usb/usb.log").find("claimed"), std::string::npos);
  // One this user may not open is listed from sysfs, marked.
  ASSERT_EQ(CliOnBus("usb", ",fast,no-permission", "adapters"), 0) << Read("usb.err");
  EXPECT_EQ(Read("usb.out"),
            "usb:001/002 0403:6001 serial:PL4R7N01 tty:/dev/ttyUSB0 open:no-permission FTDI "
            "FT232R USB UART\n");
}

TEST_F(UsbBoard, AdaptersWithNoneOnTheBusSaysSoWithoutSendingTheUserBackToItself) {
  EXPECT_EQ(CliOnBus("usb", ",fast,unplugged", "adapters"), 1);
  EXPECT_EQ(Read("usb.out"), "");
  EXPECT_EQ(Read("usb.err"),
            "pelorin-cli: no FTDI adapter is plugged in (none found on the USB bus): check the "
            "board's cable (another cable or USB port), or try the virtual board with "
            "PELORIN_BOARD=virtual\n");
}

TEST_F(UsbBoard, AnotherLibftdiProgramFindsAndDrivesTheAdapter) {
  ASSERT_EQ(OnBus("usb", ",fast", PELORIN_USB_PROBE, ""), 0) << Read("usb.out");
  EXPECT_EQ(Read("usb.out"),
            "strings FTDI / FT232R USB UART / PL4R7N01\n"
            "chip type 3\n"  // TYPE_R, from bcdDevice 0x0600
            "latency 16\n"
            "latency 2\n"
            "eeprom 0 0403:6001\n"  // the checksum holds
            "pins 37\n"             // MOSI, SCK and RESET low, the inputs pulled up
            "pins ff\n"
            "modem status 6001\n");
}

TEST_F(UsbBoard, ACommandLineThatLacksAPartNamesItBeforeTheUsage) {
  const std::string dir = files_.File("usb");
  struct Case {
    std::string args;
    std::string error;  // the first line on standard error
  } cases[] = {
      {"", "no board directory and no command (DIR -- COMMAND)"},
      {ShellQuoted(dir), "no command: give it after -- (" + dir + " -- COMMAND)"},
      {ShellQuoted(dir) + " --", "no command after --"},
      {"-- /bin/true", "no board directory before --"},
      {ShellQuoted(dir) + " /bin/true",
       "\"/bin/true\" where -- should be: the command follows -- (" + dir + " -- /bin/true)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(RunCommand(ShellQuoted(PELORIN_USB_BOARD) + " " + c.args + " 2>" +
                         ShellQuoted(files_.File("usage.err"))),
              2);
    const std::vector<std::string> err = Lines(Read("usage.err"));
    ASSERT_GE(err.size(), 2u);
    EXPECT_EQ(err[0], "pelorin-usb-board: " + c.error);
    EXPECT_TRUE(err[1].starts_with("usage: pelorin-usb-board DIR")) << err[1];
    EXPECT_FALSE(std::filesystem::exists(dir));  // no board was made
  }
}

TEST_F(UsbBoard, AnOptionNeitherTheBusNorTheBoardKnowsIsRefusedWithBothLists) {
  struct Case {
    const char* option;
    const char* error;  // the first line on standard error
    bool lists;         // followed by the bus's and the board's options
  } cases[] = {
      {",bogus", "unknown option \"bogus\"", true},
      {",unplug-after=x", "unplug-after needs a number of bursts, as in unplug-after=3", false},
      {",unplug-after-bytes=", "unplug-after-bytes needs a number of bytes", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(OnBus("usb", c.option, "/bin/true", ""), 2);
    const std::vector<std::string> err = Lines(Read("usb.err"));
    ASSERT_FALSE(err.empty());
    EXPECT_NE(err[0].find(c.error), std::string::npos) << err[0];
    const std::string all = Read("usb.err");
    EXPECT_EQ(all.find("bus options: unplugged, unplug-after=N, unplug-after-bytes=N") !=
                  std::string::npos,
              c.lists)
        << all;
  }
}

TEST_F(UsbBoard, AProgramOnLibftdi020OverLibusb01ReadsTheStringsAndTheChipsSignature) {
  // libusb 0.1 reads the descriptors with read() on the node.
  ASSERT_EQ(OnBus("usb", ",fast", PELORIN_LIBFTDI0_PROBE, ""), 0) << Read("usb.out");
  EXPECT_EQ(Read("usb.out"),
            "strings FTDI / FT232R USB UART / PL4R7N01\n"
            "chip type 3\n"  // TYPE_R, from bcdDevice 0x0600
            "echo 53\n"
            "signature 1e 97 05\n");  // ATmega1284P
}

// read() on the node moves its position on: the device descriptor, then the
// configuration's descriptors, then nothing (a client that read the first
// again and again would never end its enumeration).
TEST_F(UsbBoard, ReadsOfTheNodeGiveEachDescriptorOnceInTurn) {
  ASSERT_EQ(OnBus("usb", ",fast", PELORIN_USBFS_READ_PROBE, "/dev/bus/usb/001/002"), 0)
      << Read("usb.err");
  const std::vector<std::string> reads = Lines(Read("usb.out"));
  ASSERT_EQ(reads.size(), 4u) << Read("usb.out");
  EXPECT_EQ(reads[0], "12 01 00 02 00 00 00 08 03 04 01 60 00 06 01 02 03 01");  // 0403:6001
  EXPECT_TRUE(reads[1].starts_with("09 02 20 00 01 01")) << reads[1];  // 32 bytes, 1 interface
  EXPECT_EQ(reads[2].size(), 23u * 3 - 1) << reads[2];                 // the other 23
  EXPECT_TRUE(reads[2].starts_with("09 04 00 00 02 ff")) << reads[2];  // the interface
  EXPECT_EQ(reads[3], "");
}

TEST_F(UsbBoard, AClientKilledInTheMiddleOfAnUploadLeavesTheAdapterToTheNext) {
  WriteFullImage(files_, "full");
  // SIGKILL while the fast upload holds the adapter; the kernel (here the
  // bus) lets go of its claim and its transfers as its node closes. The next
  // command comes as soon as the killed one is gone (its lock of the adapter
  // with it), whether or not the bus has seen its node close yet, and
  // whether or not the kernel has let go of the dead program's claim by
  // then (claim-linger: its claim stays 150 ms after its node closed, and
  // the next claim is asked again until it has gone).
  for (const char* options : {",fast", ",fast,claim-linger=150"}) {
    SCOPED_TRACE(options);
    std::filesystem::remove_all(files_.File("usb"));
    const std::string script =
        ShellQuoted(PELORIN_CLI) + " flash " + ShellQuoted(files_.File("full.hex")) +
        " --fast >/dev/null 2>&1 & until grep -q '^page 0x0800' " +
        ShellQuoted(files_.File("usb/events.log")) +
        " 2>/dev/null; do sleep 0.01; done; kill -9 $!; wait $! 2>/dev/null; " +
        ShellQuoted(PELORIN_CLI) + " info";
    ASSERT_EQ(OnBus("usb", options, "/bin/sh", "-c " + ShellQuoted(script)), 0) << Read("usb.err");
    EXPECT_NE(Read("usb.out").find("signature: 0x1E 0x97 0x05"), std::string::npos)
        << Read("usb.out");
    EXPECT_EQ(Read("usb.err"), "");
  }
}

// A synchronous write counts as done only when all its captures came back.
// short-read=1: in the first claim (`info` holds the adapter for the whole
// command) the first read of captures gets a packet of status bytes alone
// and the kernel refuses its next request, so libftdi ends that read with
// none of the captures: the burst fails and `info` with it, saying which
// call, and the next command, with a claim of its own, reads the board.
TEST_F(UsbBoard, ABurstWhoseCaptureReadEndedShortFailsItsCommand) {
  const std::string cli = ShellQuoted(PELORIN_CLI);
  const std::string script = cli + " info >" + ShellQuoted(files_.File("first.out")) + " 2>" +
                             ShellQuoted(files_.File("first.err")) + "; echo $? >" +
                             ShellQuoted(files_.File("first.status")) + "; " + cli + " info";
  ASSERT_EQ(OnBus("usb", ",fast,short-read=1", "/bin/sh", "-c " + ShellQuoted(script)), 0)
      << Read("usb.err");
  EXPECT_EQ(Read("first.status"), "1\n");
  EXPECT_EQ(Read("first.out"), "");
  EXPECT_NE(Read("first.err").find("the board could not be read: the adapter call FT_Write failed"),
            std::string::npos)
      << Read("first.err");
  EXPECT_NE(Read("usb/usb.log").find("read refused\n"), std::string::npos);
  EXPECT_NE(Read("usb.out").find("signature: 0x1E 0x97 0x05"), std::string::npos)
      << Read("usb.out");
}

// The process whose command line holds `word`, or -1.
pid_t ProcessWith(const std::string& word) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = ReadText(entry.path() / "cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    if (command.starts_with(PELORIN_CLI) && command.find(word) != std::string::npos) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return -1;
}

// The state letter of process `pid` (R, S, T, Z, ...), or 0 once it is gone.
char ProcessState(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

TEST_F(UsbBoard, ASignalStopsTheCommandBetweenPagesAndTheBusServesItsRelease) {
  WriteFullImage(files_, "full");
  struct Case {
    const char* what;
    std::vector<int> signal_numbers;  // one after the other
    bool group;  // to the process group (Ctrl+C in a shell), or to the bus alone
    int exit_status;
    std::string out;
    bool released;  // events.log ends with the release
  } cases[] = {
      {"SIGINT to the job", {SIGINT}, true, 130, " ........\n Fehler\n", true},
      {"SIGTERM to pelorin-usb-board", {SIGTERM}, false, 143, " ........\n Fehler\n", true},
      {"SIGHUP to pelorin-usb-board", {SIGHUP}, false, 129, " ........\n Fehler\n", true},
      // The second ends it at once, and the command with it, which is held
      // stopped meanwhile: its release cannot come in between however late
      // this test sends the second. (Two of one kind would be one to the
      // stopped command.)
      {"SIGTERM, then SIGHUP", {SIGTERM, SIGHUP}, false, 129, " ........\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(files_.File("usb"));
    // Real pacing: the plain upload takes some 40 ms a page.
    auto bus = StartOnBus("usb", "", {PELORIN_CLI, "-q", "flash", files_.File("full.hex")});
    ASSERT_TRUE(WaitForLine(files_.File("usb/events.log"), "page 0x0100"))
        << Read("usb.err") << Read("usb/events.log");
    const bool hold = c.signal_numbers.size() > 1;
    const pid_t command = hold ? ProcessWith(files_.File("full.hex")) : -1;
    if (hold) {
      ASSERT_GT(command, 0);
      ASSERT_EQ(kill(command, SIGSTOP), 0);
      ASSERT_TRUE(WaitUntil([&] { return ProcessState(command) == 'T'; }, 20000));
    }
    for (int signal_number : c.signal_numbers) {
      // One at a time: a signal sent while the same one waits is lost.
      ASSERT_TRUE(WaitUntil([&] { return !bus->Pending(signal_number); }, 20000));
      if (c.group) {
        bus->SignalGroup(signal_number);
      } else {
        bus->Signal(signal_number);
      }
      // The next only once the bus has passed this one on: signals taken by
      // two of its threads may reach its main loop in either order.
      if (hold && signal_number != c.signal_numbers.back()) {
        ASSERT_TRUE(WaitUntil([&] { return SignalPendingIn(command, signal_number); }, 60000));
      }
    }
    if (hold) {
      // At once: the command, stopped, would keep a bus that served on.
      ASSERT_TRUE(WaitUntil([&] { return ProcessState(bus->pid()) == 'Z'; }, 60000))
          << "the bus served on after the second signal";
    }
    EXPECT_EQ(bus->Wait(), c.exit_status);
    if (hold) {
      // The command runs again only once the bus has gone (the kernel
      // continues a stopped group that the bus's end leaves orphaned), and
      // ends of the two signals it was passed.
      kill(command, SIGCONT);
      EXPECT_TRUE(WaitUntil(
          [&] {
            const char state = ProcessState(command);
            return state == 0 || state == 'Z';
          },
          60000));
    }
    EXPECT_EQ(Read("usb.out"), c.out);
    // No box, no word from umockdev's socket: the reason line alone.
    if (c.released) {
      const std::vector<std::string> err = Lines(Read("usb.err"));
      ASSERT_EQ(err.size(), 1u) << Read("usb.err");
      EXPECT_TRUE(err[0].starts_with("pelorin-cli: stopped by SIG")) << err[0];
      EXPECT_TRUE(err[0].ends_with("; the board was released, its flash is now partly written"))
          << err[0];
    }
    const std::vector<std::string> events = Lines(Read("usb/events.log"));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back() == "release", c.released) << events.back();
    EXPECT_LT(events.size(), 100u);
  }
}

TEST_F(UsbBoard, AnAdapterPulledAtAnyPointIsNeverSaidToBeHeldByAnotherProgram) {
  // Eight at a time, so that the bus's threads run late: a byte count
  // every 500 through a one-page upload (its page 24,672 bytes), and a
  // count of bursts through the fuse command.
  files_.Write("p.hex", ":100000000C945C000C9479000C9479000C947900A9\r\n:00000001FF\r\n");
  struct Run {
    std::string options;
    std::vector<std::string> command;
  };
  std::vector<Run> runs;
  for (int bytes = 0; bytes <= 27000; bytes += 500) {
    runs.push_back({",fast,unplug-after-bytes=" + std::to_string(bytes),
                    {PELORIN_CLI, "-q", "flash", files_.File("p.hex")}});
  }
  for (int bursts = 0; bursts <= 12; ++bursts) {
    runs.push_back(
        {",fast,unplug-after=" + std::to_string(bursts), {PELORIN_CLI, "fuses", "irc8"}});
  }
  constexpr std::size_t kAtOnce = 8;
  for (std::size_t first = 0; first < runs.size(); first += kAtOnce) {
    std::vector<std::unique_ptr<ChildProcess>> batch;
    for (std::size_t i = first; i < std::min(runs.size(), first + kAtOnce); ++i) {
      batch.push_back(StartOnBus("b" + std::to_string(i), runs[i].options, runs[i].command));
    }
    for (std::size_t i = first; i < first + batch.size(); ++i) {
      SCOPED_TRACE(runs[i].options);
      const int status = batch[i - first]->Wait();
      const std::string name = "b" + std::to_string(i);
      EXPECT_TRUE(status == 0 || status == 1) << status;
      // Nothing but the boxes of the failed calls, the reason line and the
      // hint of an adapter that is not there: never one of a holder.
      for (const std::string& line : Lines(Read(name + ".err"))) {
        const bool reason = line.starts_with("pelorin-cli: the adapter call FT_") ||
                            line.starts_with("pelorin-cli: no answer to Programming Enable") ||
                            line.starts_with("pelorin-cli: a fuse write was not echoed") ||
                            line.starts_with("pelorin-cli: the board's answers were out of step");
        EXPECT_TRUE(line.starts_with("FT_") || reason || line.starts_with(kNoAdapterHint)) << line;
      }
    }
  }
}

// Ctrl+C through the real backend on the bus: the command stops at a burst
// and releases the board before it ends with 130, as at the six calls.
TEST_F(UsbBoard, ACtrlCDuringAFlashOnTheBusReleasesTheBoardAndExitsWith130) {
  std::string hex;
  for (int page = 0; page < 24; ++page) {
    char record[32];
    std::snprintf(record, sizeof record, ":01%04X0000%02X\r\n", page * 256, (0xFF - page) & 0xFF);
    hex += record;
  }
  const std::string file = files_.Write("stop.hex", hex + ":00000001FF\r\n");
  ChildProcess bus({PELORIN_USB_BOARD, files_.File("usb"), "--", PELORIN_CLI, "flash", file}, {},
                   files_.File("usb.out"), files_.File("usb.err"));
  ASSERT_TRUE(bus.started());
  const std::string log = files_.File("usb/events.log");
  ASSERT_TRUE(
      WaitUntil([&] { return ReadText(log).find("page 0x0000\n") != std::string::npos; }, 60000));
  const pid_t cli = ProcessWith(file);
  ASSERT_GT(cli, 0);
  ASSERT_EQ(::kill(cli, SIGINT), 0);
  EXPECT_EQ(bus.Wait(), 130);
  EXPECT_EQ(Read("usb.out"), " ........\n Fehler\n");
  const std::vector<std::string> events = Lines(ReadText(log));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "release");
  EXPECT_EQ(std::count(events.begin(), events.end(), "page 0x0B80"), 0);  // stopped before the end
  for (const std::string& event : events) EXPECT_FALSE(event.starts_with("violation")) << event;
}

}  // namespace
}  // namespace pelorin::testing
