#include "isp/adapter_pace.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "isp/line_image.h"
#include "isp/readback.h"
#include "serial/clock.h"
#include "usb/d2xx_unit.h"

namespace pelorin::isp {
namespace {

AdapterPaceListener listener;

// The milliseconds one synchronous burst of `states` quiet line images took
// from its write to its last capture; negative when it failed.
double TimeQuietBurst(int states) {
  const std::uint32_t failures = usb::AdapterFailures;
  std::fill_n(usb::AdapterTxBuffer.begin(), states, 0);  // reset, SCK and MOSI low
  LineState = 0;
  usb::AdapterOpen();
  usb::AdapterSetBitMode(BitBangMask, usb::BitModeSync);
  if (SyncLatencyTimerMs != 0) usb::AdapterSetLatencyTimer(SyncLatencyTimerMs);
  usb::AdapterBaudRate = kPaceProbeRate;
  usb::AdapterSetBaudRate();
  const double start = serial::ClockNowMs();
  usb::AdapterWrite(states);
  const std::uint32_t captured = usb::AdapterRead(states);
  const double ms = serial::ClockNowMs() - start;
  usb::AdapterClose();
  if (usb::AdapterFailures != failures || usb::AdapterCommandEnded() ||
      captured != static_cast<std::uint32_t>(states)) {
    return -1;
  }
  return ms;
}

// The figure of the shortest timings so far; `pace` unmeasured when they
// are not the pins'.
AdapterPace FigureOf(double short_ms, double long_ms) {
  AdapterPace pace;
  const double span_ms = long_ms - short_ms;
  if (short_ms < 0 || long_ms < 0 || span_ms < kPaceMinSpanMs) return pace;
  const double per_s = (kPaceLongStates - kPaceShortStates) * 1000.0 / span_ms;
  if (per_s > kPaceCeilingStatesPerS) return pace;
  pace.measured = true;
  pace.states_per_s = per_s;
  const double factor = per_s / kPaceProbeRate;
  pace.states_per_baud = factor > kLineStatesPerBaud * kPaceTolerance ? factor : kLineStatesPerBaud;
  return pace;
}

// The figure measured in the running command, and that command's number.
std::uint32_t measured_in = 0;
AdapterPace measured;

}  // namespace

AdapterPace MeasureAdapterPace() {
  const std::uint32_t command = usb::AdapterCommandNumber();
  if (command != 0 && command == measured_in) return measured;
  double short_ms = -1;
  double long_ms = -1;
  AdapterPace pace;
  double last_per_s = 0;
  for (int pair = 0; pair < kPaceMaxTimings; ++pair) {
    const double s = TimeQuietBurst(kPaceShortStates);
    const double l = s < 0 ? -1 : TimeQuietBurst(kPaceLongStates);
    if (s < 0 || l < 0) {
      pace = AdapterPace{};
      break;
    }
    short_ms = short_ms < 0 ? s : std::min(short_ms, s);
    long_ms = long_ms < 0 ? l : std::min(long_ms, l);
    pace = FigureOf(short_ms, long_ms);
    // A long burst that takes no time is no pins' (a board model that does
    // not pace its writes): timing it again tells nothing.
    if (pair + 1 >= kPaceTimings && long_ms < kPaceMinSpanMs) break;
    // Otherwise the pair is timed again until two figures agree: a late
    // wake-up of this program makes a burst look slower, the long one (an
    // adapter that looks slower than it is, whose rates would be too fast
    // for it) as well as the short one (no figure, or too slow rates).
    if (pace.measured && pair > 0 &&
        std::abs(pace.states_per_s - last_per_s) <= pace.states_per_s * (kPaceAgreement - 1)) {
      break;
    }
    last_per_s = pace.measured ? pace.states_per_s : 0;
  }
  measured_in = command;
  measured = pace;
  if (listener) listener(pace);
  return pace;
}

std::uint32_t PacedRate(std::uint32_t rate, const AdapterPace& pace) {
  if (pace.states_per_baud <= kLineStatesPerBaud) return rate;
  const double paced = std::floor(rate * kLineStatesPerBaud / pace.states_per_baud);
  return static_cast<std::uint32_t>(std::max(paced, static_cast<double>(kMinAdapterRate)));
}

void SetAdapterPaceListener(AdapterPaceListener l) {
  listener = std::move(l);
}

void ResetAdapterPace() {
  listener = nullptr;
  measured_in = 0;
  measured = AdapterPace{};
}

}  // namespace pelorin::isp
