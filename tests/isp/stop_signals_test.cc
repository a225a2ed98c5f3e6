// The stop signals with no command running, in a process of their own.
#include "isp/stop_signals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace pelorin::isp {
namespace {

// With no command to stop and no descriptor to tell, the first signal ends
// the process there and then, with 128 + its number.
TEST(StopSignalsDeathTest, ASignalWithNoCommandRunningEndsTheProcessAtOnce) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          InstallStopSignals();
          std::raise(signal_number);
          _exit(0);  // reached only when the signal did not end the process
        },
        ::testing::ExitedWithCode(StopExitStatus(signal_number)), "")
        << signal_number;
  }
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace pelorin::isp
