// The fast upload of a full image and the EEPROM write with the board's real
// pacing, on the virtual USB bus and at the six adapter calls, on a loaded
// machine: four
// processors, each busy with stress-ng beside the uploads (the other
// processors, and the tests running on them, are left alone). The chip's
// times hold on both.
#include <gtest/gtest.h>
#include <sched.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/support/avr_programs.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace pelorin::testing {
namespace {

TEST(UsbBoardLoad, TheFastUploadOfAFullImageKeepsTheChipsTimesOnALoadedMachine) {
  TempDir files;
  const std::string image = WriteFullImage(files, "full");
  // The children run on the first four processors this test may use, as
  // if the machine had no others.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t few;
  CPU_ZERO(&few);
  int processors = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && processors < 4; ++cpu) {
    if (!CPU_ISSET(cpu, &all)) continue;
    CPU_SET(cpu, &few);
    ++processors;
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof few, &few), 0);
  // Every one of them busy beside the two uploads, each with the board's
  // real pacing: on the bus (whose thread is late often) and at the six
  // calls.
  ChildProcess load({PELORIN_STRESS_NG, "--cpu", std::to_string(processors), "--timeout", "300"},
                    {}, files.File("load.out"), files.File("load.err"), "", true);
  ASSERT_TRUE(load.started());
  ChildProcess bus({PELORIN_USB_BOARD, files.File("usb"), "--", PELORIN_CLI, "flash",
                    files.File("full.hex"), "--fast"},
                   {}, files.File("usb.out"), files.File("usb.err"));
  ASSERT_TRUE(bus.started());
  ChildProcess six({PELORIN_CLI, "flash", files.File("full.hex"), "--fast"},
                   {"PELORIN_BOARD=virtual:" + files.File("six")}, files.File("six.out"),
                   files.File("six.err"));
  ASSERT_TRUE(six.started());
  sched_setaffinity(0, sizeof all, &all);
  const int bus_status = bus.Wait();
  const int six_status = six.Wait();
  load.SignalGroup(SIGKILL);
  load.Wait();
  for (const char* name : {"usb", "six"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(std::string(name) == "usb" ? bus_status : six_status, 0);
    EXPECT_EQ(files.Read(std::string(name) + ".out"), " ........\n  ok  \n");
    const std::string events = files.Read(std::string(name) + "/events.log");
    EXPECT_EQ(events.find("violation:"), std::string::npos) << events.substr(0, 2000);
    EXPECT_TRUE(files.ReadBytes(std::string(name) + "/flash.bin") ==
                std::vector<std::uint8_t>(image.begin(), image.end()));
  }
}

// The EEPROM write on the same loaded processors, on the bus and at the six
// calls: every page lands and reads back, or the write fails naming the page
// it gave up and counting the pages before it; never "verify ok" with a page
// missing.
TEST(UsbBoardLoad, TheEepromWriteOnALoadedMachineLandsEveryPageOrNamesTheOneItDidNot) {
  TempDir files;
  std::string bytes(4096, '\0');
  std::uint32_t x = 99;
  for (char& c : bytes) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 16);
  }
  files.Write("e.bin", bytes);
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t few;
  CPU_ZERO(&few);
  int processors = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && processors < 4; ++cpu) {
    if (!CPU_ISSET(cpu, &all)) continue;
    CPU_SET(cpu, &few);
    ++processors;
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof few, &few), 0);
  ChildProcess load({PELORIN_STRESS_NG, "--cpu", std::to_string(processors), "--timeout", "300"},
                    {}, files.File("load.out"), files.File("load.err"), "", true);
  ASSERT_TRUE(load.started());
  ChildProcess bus({PELORIN_USB_BOARD, files.File("usb"), "--", PELORIN_CLI, "-q", "eeprom",
                    "write", files.File("e.bin"), "--verify"},
                   {}, files.File("usb.out"), files.File("usb.err"));
  ASSERT_TRUE(bus.started());
  ChildProcess six({PELORIN_CLI, "-q", "eeprom", "write", files.File("e.bin"), "--verify"},
                   {"PELORIN_BOARD=virtual:" + files.File("six")}, files.File("six.out"),
                   files.File("six.err"));
  ASSERT_TRUE(six.started());
  sched_setaffinity(0, sizeof all, &all);
  const int bus_status = bus.Wait();
  const int six_status = six.Wait();
  load.SignalGroup(SIGKILL);
  load.Wait();
  for (const char* name : {"usb", "six"}) {
    SCOPED_TRACE(name);
    const int status = std::string(name) == "usb" ? bus_status : six_status;
    const std::string out = files.Read(std::string(name) + ".out");
    const std::string err = files.Read(std::string(name) + ".err");
    if (status == 0) {
      EXPECT_EQ(out, "eeprom written: 512 of 512 pages (0 erased already)\nverify ok\n");
      EXPECT_TRUE(files.Read(std::string(name) + "/eeprom.bin") == bytes);
      const std::string events = files.Read(std::string(name) + "/events.log");
      EXPECT_EQ(events.find("violation:"), std::string::npos) << events.substr(0, 2000);
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(out, "");
      EXPECT_TRUE(err.starts_with("pelorin-cli: EEPROM page 0x")) << err;
      EXPECT_NE(err.find(" of 512 pages written"), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace pelorin::testing
