#include "serial/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace pelorin::serial {
namespace {

class ScriptedCounter : public ::testing::Test {
 protected:
  // The counter reads this fixture: it must not outlive it.
  void TearDown() override { SetClockCounter(nullptr, 0); }
  // Installs a counter at `frequency` that advances by `step` per reading.
  void Install(std::int64_t frequency, std::int64_t step) {
    SetClockCounter(
        [this, step] {
          ++readings;
          ticks += step;
          return ticks;
        },
        frequency);
  }
  std::int64_t ticks = 1'000'000;
  int readings = 0;
};

TEST_F(ScriptedCounter, MicrosecondCounterGivesFactorAThousandthAndHalfAMillisecond) {
  Install(1'000'000, 0);
  ClockReset();
  EXPECT_DOUBLE_EQ(ClockFactor, 0.001);
  ticks += 500;
  EXPECT_DOUBLE_EQ(ClockNowMs(), 0.5);
}

TEST_F(ScriptedCounter, ZeroOrNegativeDelayReturnsAfterTwoReadings) {
  Install(1'000'000, 0);  // a clock that stands still: only the count ends the wait
  ClockReset();
  for (double ms : {0.0, -5.0}) {
    readings = 0;
    DelayMs(ms);
    EXPECT_EQ(readings, 2) << ms;
  }
}

TEST_F(ScriptedCounter, DelayEndsAtTheFirstReadingAtOrBeyondItsEnd) {
  Install(1'000'000, 10'000);  // 10 ms per reading
  ClockReset();
  readings = 0;
  DelayMs(50);
  // Start at 10 ms, then 20, 30, 40, 50, 60: the reading at 60 is the first >= 10 + 50.
  EXPECT_EQ(readings, 6);
}

TEST(Clock, CountsRealMillisecondsAndNeverWaitsShort) {
  ClockReset();
  EXPECT_LT(ClockNowMs(), 50.0);
  const auto before = std::chrono::steady_clock::now();
  const double start = ClockNowMs();
  DelayMs(50);
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
  EXPECT_GE(elapsed_ms, 50.0);
  EXPECT_GE(ClockNowMs() - start, 50.0);
}

}  // namespace
}  // namespace pelorin::serial
