#include "usb/d2xx_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/support/scripted_adapter.h"
#include "tests/support/seam_recorders.h"

namespace pelorin::usb {
namespace {

using testing::ErrorBoxRecorder;
using testing::InstallScriptedAdapter;

struct StatusText {
  FT_STATUS status;
  const char* text;
};

TEST(AdapterErrorText, EveryStatusHasItsFixedText) {
  const StatusText cases[] = {
      {1, "FT_Open - Invalid handle..."},
      {2, "FT_Open - Device not found..."},
      {3, "FT_Open - Device not opened..."},
      {4, "FT_Open - General IO error..."},
      {5, "FT_Open - Insufficient resources..."},
      {6, "FT_Open - Invalid parameter..."},
      {7, "FT_Open - Invalid baud rate..."},
      {8, "FT_Open Device not opened for erase..."},
      {9, "FT_Open Device not opened for write..."},
      {10, "FT_Open - Failed to write..."},
      {11, "FT_Open - EEPROM read failed..."},
      {12, "FT_Open - EEPROM write failed..."},
      {13, "FT_Open - EEPROM erase failed..."},
      {14, "FT_Open - EEPROM not present..."},
      {15, "FT_Open - EEPROM not programmed..."},
      {16, "FT_Open - Invalid arguments..."},
      {17, "FT_Open - Other error ..."},
  };
  for (const StatusText& c : cases) {
    EXPECT_EQ(AdapterErrorText("FT_Open", c.status), c.text) << "status " << c.status;
  }
}

TEST(AdapterReportError, ShowsNoBoxForSuccessAndAnEmptyBoxAbove17) {
  ErrorBoxRecorder boxes;
  AdapterReportError("FT_Write", 0);
  EXPECT_TRUE(boxes.texts().empty());
  AdapterReportError("FT_Write", 18);
  AdapterReportError("FT_Write", 0xFFFFFFFFu);
  EXPECT_EQ(boxes.texts(), (std::vector<std::string>{"", ""}));
}

// One burst of every kind of call, as a synchronous transfer makes it.
void Burst() {
  AdapterOpen();
  AdapterSetBitMode(0xC8, BitModeSync);
  AdapterBaudRate = 9600;
  AdapterSetBaudRate();
  AdapterWrite(1);
  AdapterRead(1);
  AdapterClose();
}

using Names = std::vector<std::string>;

// What a watcher of the bursts is told, without the times.
struct Told {
  std::uint8_t mode;
  std::uint32_t rate;
  std::size_t states;
  std::uint32_t read;
  bool failed;
  bool operator==(const Told&) const = default;
};

TEST(AdapterBurst, AWatcherIsToldOfEachWriteWithItsModeRateStatesAndCaptures) {
  auto script = InstallScriptedAdapter();
  script->captures = [](const std::vector<std::uint8_t>& written) { return written; };
  ErrorBoxRecorder boxes;
  std::vector<Told> told;
  bool timed = true;
  WatchBursts([&](const BurstTrace& trace) {
    told.push_back({trace.mode, trace.rate, trace.states.size(), trace.read, trace.failed});
    timed = timed && trace.end_s >= trace.start_s && trace.start_s > 0;
  });
  Burst();  // one write and its read
  // Two writes in one burst, as the fast upload makes them.
  AdapterOpen();
  AdapterSetBitMode(0xC8, BitModeAsync);
  AdapterBaudRate = 266666;
  AdapterSetBaudRate();
  AdapterWrite(65);
  AdapterWrite(16449);
  AdapterClose();
  // A burst that writes nothing, and one whose write fails.
  AdapterOpen();
  AdapterSetBitMode(0xC8, BitModeReset);
  AdapterClose();
  script->fail = {{"write", FT_IO_ERROR}};
  AdapterOpen();
  AdapterWrite(3);
  AdapterClose();
  EXPECT_EQ(told, (std::vector<Told>{{BitModeSync, 9600, 1, 1, false},
                                     {BitModeAsync, 266666, 65, 0, false},
                                     {BitModeAsync, 266666, 16449, 0, false},
                                     {BitModeReset, 266666, 0, 0, false},
                                     {BitModeReset, 266666, 3, 0, true}}));
  EXPECT_TRUE(timed);
  WatchBursts({});
  Burst();
  EXPECT_EQ(told.size(), 5u);
}

TEST(AdapterBurst, EndsAtItsFirstFailedCallWithOneBoxAndStillClosesAnOpenHandle) {
  struct Case {
    std::map<std::string, FT_STATUS> fail;
    Names boxes;
    Names calls;  // what reached the backend
  } cases[] = {
      {{}, {}, {"open", "bitmode", "baud", "write", "read", "close"}},
      {{{"open", FT_DEVICE_NOT_FOUND}}, {"FT_Open - Device not found..."}, {"open"}},
      {{{"bitmode", FT_INVALID_HANDLE}},
       {"FT_SetBitMode  - Invalid handle..."},
       {"open", "bitmode", "close"}},
      {{{"baud", FT_INVALID_BAUD_RATE}},
       {"FT_SetBaudRate - Invalid baud rate..."},
       {"open", "bitmode", "baud", "close"}},
      {{{"write", FT_DEVICE_NOT_OPENED_FOR_WRITE}},
       {"FT_Write Device not opened for write..."},
       {"open", "bitmode", "baud", "write", "close"}},
      {{{"read", FT_IO_ERROR}},
       {"FT_Read - General IO error..."},
       {"open", "bitmode", "baud", "write", "read", "close"}},
      {{{"close", FT_IO_ERROR}},
       {"FT_Close - General IO error..."},
       {"open", "bitmode", "baud", "write", "read", "close"}},
      // The close of a burst that failed already shows no second box.
      {{{"write", FT_IO_ERROR}, {"close", FT_IO_ERROR}},
       {"FT_Write - General IO error..."},
       {"open", "bitmode", "baud", "write", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boxes.empty() ? "no failure" : c.boxes.front());
    auto script = InstallScriptedAdapter();
    script->fail = c.fail;
    ErrorBoxRecorder boxes;
    Burst();
    EXPECT_EQ(boxes.texts(), c.boxes);
    EXPECT_EQ(script->Names(), c.calls);
    // The next burst starts afresh.
    script->fail.clear();
    script->calls.clear();
    Burst();
    EXPECT_EQ(script->Names().size(), 6u);
  }
}

// A command of three bursts and its release burst; which burst fails (or
// after which a stop is asked for) decides what reaches the adapter.
TEST(AdapterCommand, EndsAtItsFirstFailedBurstAndReleasesOnlyWhatItReached) {
  struct Case {
    const char* what;
    int failing_burst;  // 0 to 2, or -1
    int stop_after;     // a stop request after this burst, or -1
    std::string fail_call;
    bool release_fails;
    Names boxes;
    int opens;  // FT_Open calls made, the release's included
    bool release_attempted;
    bool failed;
  } cases[] = {
      {"no failure", -1, -1, "", false, {}, 5, true, false},
      {"no adapter", 0, -1, "open", false, {"FT_Open - Device not found..."}, 1, false, true},
      {"pulled before the second burst",
       1,
       -1,
       "open",
       false,
       {"FT_Open - Device not found..."},
       4,
       true,
       true},
      {"a write fails in the second burst",
       1,
       -1,
       "write",
       false,
       {"FT_Write - General IO error..."},
       4,
       true,
       true},
      {"the release fails", -1, -1, "", true, {"FT_Open - General IO error..."}, 4, true, true},
      {"a stop after the first burst", -1, 0, "", false, {}, 3, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto script = InstallScriptedAdapter();
    ErrorBoxRecorder boxes;
    AdapterClearStop();
    bool attempted = false;
    bool failed = false;
    {
      usb::AdapterCommand command;
      for (int i = 0; i < 3; ++i) {
        if (i == c.failing_burst) {
          script->fail = {{c.fail_call, c.fail_call == "open" ? FT_DEVICE_NOT_FOUND : FT_IO_ERROR}};
        }
        Burst();
        if (i == c.stop_after) AdapterRequestStop();
        const bool ended = (c.failing_burst >= 0 && i >= c.failing_burst) ||
                           (c.stop_after >= 0 && i >= c.stop_after);
        EXPECT_EQ(AdapterCommandEnded(), ended) << "after burst " << i;
      }
      script->fail.clear();
      if (c.release_fails) script->fail = {{"open", FT_IO_ERROR}};
      attempted = AdapterBeginRelease();
      if (attempted) {
        EXPECT_FALSE(AdapterCommandEnded());
        Burst();
        Burst();  // made only when the first went through
      }
      failed = AdapterCommandFailed();
    }
    EXPECT_EQ(boxes.texts(), c.boxes);
    const auto names = script->Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "open"), c.opens);
    EXPECT_EQ(attempted, c.release_attempted);
    EXPECT_EQ(failed, c.failed);
    // Outside a command every burst stands alone again.
    AdapterClearStop();
    EXPECT_FALSE(AdapterCommandEnded());
    script->fail = {{"open", FT_DEVICE_NOT_FOUND}};
    Burst();
    script->fail.clear();
    script->calls.clear();
    Burst();
    EXPECT_EQ(script->Names().size(), 6u);
  }
}

TEST(AdapterLayer, ClosedHandleNeverReachesTheBackendAgain) {
  auto script = InstallScriptedAdapter();
  ErrorBoxRecorder boxes;
  AdapterOpen();
  FT_HANDLE closed = AdapterHandle;
  AdapterClose();
  std::uint32_t count = 7;
  const std::uint8_t byte = 0x80;
  EXPECT_EQ(FT_Write(closed, &byte, 1, &count), FT_INVALID_HANDLE);
  EXPECT_EQ(FT_SetBitMode(closed, 0xC8, 1), FT_INVALID_HANDLE);
  EXPECT_EQ(FT_Close(closed), FT_INVALID_HANDLE);
  EXPECT_EQ(FT_Close(nullptr), FT_INVALID_HANDLE);
  EXPECT_EQ(script->Names(), (std::vector<std::string>{"open", "close"}));

  // A later open gets a handle of its own, never the closed one.
  AdapterOpen();
  EXPECT_NE(AdapterHandle, closed);
  AdapterClose();
  EXPECT_TRUE(boxes.texts().empty());
}

TEST(AdapterLatencyTimer, AFailureEndsTheBurstWithItsBoxAndARangeErrorNeverReachesTheBackend) {
  struct Case {
    std::uint8_t timer_ms;
    std::map<std::string, FT_STATUS> fail;
    Names boxes;
    Names calls;
  } cases[] = {
      {1, {}, {}, {"open", "latency", "write", "close"}},
      {1,
       {{"latency", FT_IO_ERROR}},
       {"FT_SetLatencyTimer - General IO error..."},
       {"open", "latency", "close"}},
      {0, {}, {"FT_SetLatencyTimer - Invalid parameter..."}, {"open", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boxes.empty() ? "no failure" : c.boxes.front());
    auto script = InstallScriptedAdapter();
    script->fail = c.fail;
    ErrorBoxRecorder boxes;
    AdapterOpen();
    AdapterSetLatencyTimer(c.timer_ms);
    AdapterWrite(1);
    AdapterClose();
    EXPECT_EQ(boxes.texts(), c.boxes);
    EXPECT_EQ(script->Names(), c.calls);
    if (c.calls.size() > 2) {
      EXPECT_EQ(script->calls[1].a, c.timer_ms);
    }
  }
  EXPECT_EQ(FT_SetLatencyTimer(nullptr, 1), FT_INVALID_HANDLE);
}

TEST(AdapterRead, FailedReadLeavesTheReceiveBufferAsItWas) {
  auto script = InstallScriptedAdapter();
  script->captures = [](const std::vector<std::uint8_t>&) {
    return std::vector<std::uint8_t>(4, 0x20);
  };
  ErrorBoxRecorder boxes;
  AdapterOpen();
  EXPECT_EQ(AdapterRead(4), 4u);
  script->fail = {{"read", FT_IO_ERROR}};
  script->captures = nullptr;
  EXPECT_EQ(AdapterRead(4), 0u);
  AdapterClose();
  EXPECT_TRUE(std::all_of(AdapterRxBuffer.begin(), AdapterRxBuffer.begin() + 4,
                          [](std::uint8_t b) { return b == 0x20; }));
  EXPECT_EQ(AdapterLastStatus, FT_IO_ERROR);
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{"FT_Read - General IO error..."});
}

}  // namespace
}  // namespace pelorin::usb
