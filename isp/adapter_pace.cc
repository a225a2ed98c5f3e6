#include "isp/adapter_pace.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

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

// The shortest timing of a quiet burst of `states`, taken `times` times and
// then until the two shortest agree within kPaceAgreement (or are too short
// to be the pins'), at most kPaceMaxTimings in all; negative when one
// failed.
double Fastest(int states, int times) {
  std::vector<double> timings;
  while (static_cast<int>(timings.size()) < kPaceMaxTimings) {
    const double ms = TimeQuietBurst(states);
    if (ms < 0) return ms;
    timings.push_back(ms);
    std::sort(timings.begin(), timings.end());
    if (static_cast<int>(timings.size()) >= times &&
        (timings[1] <= timings[0] * kPaceAgreement || timings[0] < kPaceMinSpanMs)) {
      break;
    }
  }
  return timings.front();
}

// The figure of the fastest timings of the pair; unmeasured when they are
// not the pins'.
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
  AdapterPace pace;
  double short_ms = -1;
  double long_ms = -1;
  double last_per_s = -1;
  // On the pins' pace the pair is timed in rounds until two rounds' figures
  // (of the fastest timings so far) agree: a late wake-up of this program in
  // a round's long bursts makes the adapter look slower than it is, and its
  // rates too fast for it; in the short ones, unmeasured (the assumed
  // factor, too fast for an adapter that puts out more line images a baud).
  for (int round = 0; round < kPaceRounds; ++round) {
    const double s = Fastest(kPaceShortStates, kPaceTimings);
    const double l = s < 0 ? -1 : Fastest(kPaceLongStates, kPaceTimings);
    if (s < 0 || l < 0) {
      pace = AdapterPace{};
      break;
    }
    short_ms = short_ms < 0 ? s : std::min(short_ms, s);
    long_ms = long_ms < 0 ? l : std::min(long_ms, l);
    pace = FigureOf(short_ms, long_ms);
    // A long burst that takes no time is no pins' (a board model that does
    // not pace its writes): another round tells nothing.
    if (long_ms < kPaceMinSpanMs) break;
    const double per_s = pace.measured ? pace.states_per_s : 0;
    if (pace.measured && std::abs(per_s - last_per_s) <= per_s * (kPaceRoundAgreement - 1)) break;
    last_per_s = per_s;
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

std::uint32_t PhaseRate(std::uint32_t rate, double states, double ceiling_per_s) {
  const std::uint32_t command = usb::AdapterCommandNumber();
  const bool timed = command != 0 && command == measured_in;
  if (!timed) {
    AdapterPace fastest;
    fastest.states_per_baud = kMostStatesPerBaud;
    const std::uint32_t untimed = PacedRate(rate, fastest);
    const double slowest_per_s = std::min(ceiling_per_s, kFewestStatesPerBaud * untimed);
    const double lost_ms = states * 1000 * (1 / slowest_per_s - 1 / ceiling_per_s);
    if (lost_ms <= kPaceTimingMs) return untimed;
  }
  return PacedRate(rate, MeasureAdapterPace());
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
