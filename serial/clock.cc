#include "serial/clock.h"

#include <utility>

#include "serial/platform_counter.h"

namespace pelorin::serial {
namespace {

struct Counter {
  std::function<std::int64_t()> read;
  std::int64_t frequency = PlatformCounterFrequency();
};

Counter& TheCounter() {
  static Counter counter;
  return counter;
}

std::int64_t ReadCounter() {
  const Counter& counter = TheCounter();
  if (counter.read) return counter.read();
  return ReadPlatformCounter();
}

}  // namespace

// The module's state at its start values (with the counter above);
// ResetClockState() restores them.
std::int64_t ClockOrigin = 0;
// Set for the platform's counter already, so a wait before the first
// ClockReset still ends.
double ClockFactor = 1000.0 / static_cast<double>(PlatformCounterFrequency());

void ResetClockState() {
  SetClockCounter(nullptr, 0);
  ClockOrigin = 0;
  ClockFactor = 1000.0 / static_cast<double>(PlatformCounterFrequency());
}

void ClockReset() {
  ClockFactor = 1000.0 / static_cast<double>(TheCounter().frequency);
  ClockOrigin = ReadCounter();
}

double ClockNowMs() {
  const std::int64_t ticks = ReadCounter() - ClockOrigin;
  return static_cast<double>(static_cast<long double>(ticks) * ClockFactor);
}

void DelayMs(double ms) {
  const double start = ClockNowMs();
  const long double end = static_cast<long double>(start) + ms;
  double now;
  do {
    now = ClockNowMs();
  } while (now < end);
}

void SetClockCounter(std::function<std::int64_t()> read, std::int64_t frequency) {
  Counter& counter = TheCounter();
  counter.read = std::move(read);
  counter.frequency = counter.read ? frequency : PlatformCounterFrequency();
}

}  // namespace pelorin::serial
