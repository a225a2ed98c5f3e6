// The millisecond clock's counter on POSIX: CLOCK_MONOTONIC, in nanoseconds.
#include <time.h>

#include "serial/platform_counter.h"

namespace pelorin::serial {

std::int64_t ReadPlatformCounter() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

std::int64_t PlatformCounterFrequency() {
  return 1'000'000'000;
}

}  // namespace pelorin::serial
