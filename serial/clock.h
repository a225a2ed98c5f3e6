// The millisecond clock of RSCOM and its busy-wait delay.
//
// Owns the clock's origin and its factor (milliseconds per counter tick).
// The counter is the platform's steady, monotonic clock (platform_counter.h,
// in the platform's folder). The window takes the origin once at start (ClockReset); the
// programming sequences wait with DelayMs, which keeps the thread busy and
// never lets the window handle events.
#ifndef PELORIN_SERIAL_CLOCK_H_
#define PELORIN_SERIAL_CLOCK_H_

#include <cstdint>
#include <functional>

namespace pelorin::serial {

extern std::int64_t ClockOrigin;  // counter reading at the last ClockReset
extern double ClockFactor;        // milliseconds per counter tick

void ClockReset();
// Milliseconds since the last ClockReset (since the counter's epoch before it).
double ClockNowMs();
// Busy-waits until `ms` have passed; 0 or less returns after two readings.
void DelayMs(double ms);

// Replaces the counter (tests): `read` gives ticks, `frequency` ticks per
// second. Empty `read` restores the platform's clock.
void SetClockCounter(std::function<std::int64_t()> read, std::int64_t frequency);

// Puts the clock as it is before the window's first ClockReset: origin 0,
// the platform's counter and its factor.
void ResetClockState();

}  // namespace pelorin::serial

#endif  // PELORIN_SERIAL_CLOCK_H_
