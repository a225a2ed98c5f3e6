// The platform's steady, monotonic counter under the millisecond clock
// (clock.h): posix/clock.cc or win32/clock.cc, whichever the build picks.
#ifndef PELORIN_SERIAL_PLATFORM_COUNTER_H_
#define PELORIN_SERIAL_PLATFORM_COUNTER_H_

#include <cstdint>

namespace pelorin::serial {

// The counter's reading now, in ticks.
std::int64_t ReadPlatformCounter();
// Its ticks per second; fixed for the life of the process.
std::int64_t PlatformCounterFrequency();

}  // namespace pelorin::serial

#endif  // PELORIN_SERIAL_PLATFORM_COUNTER_H_
