// The millisecond clock's counter on Windows: the performance counter
// (QueryPerformanceCounter), whose rate QueryPerformanceFrequency gives once
// (10 MHz on current systems and under Wine).
#include <windows.h>

#include "serial/platform_counter.h"

namespace pelorin::serial {

std::int64_t ReadPlatformCounter() {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return now.QuadPart;
}

std::int64_t PlatformCounterFrequency() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER rate;
    ::QueryPerformanceFrequency(&rate);
    return static_cast<std::int64_t>(rate.QuadPart);
  }();
  return frequency;
}

}  // namespace pelorin::serial
