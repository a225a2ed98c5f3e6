// The adapter's bit-bang pace as measured on the board, not as assumed.
//
// Reports of the FT232R's line images per baud in bit-bang mode differ (FTDI
// AN232R-01 says 16; others measured 8, 20 or 32 with the same calls), and
// the rates of the read-back and the fast upload follow from that factor.
// Owns the measurement: in a programming session, one synchronous burst of
// line images the chip ignores (SCK and reset held low, so no edge reaches
// it) is timed against a short one, which takes the burst's fixed costs
// (USB frames, the latency timer) out; each is timed kPaceTimings times, and
// more until its two fastest timings agree, and the fastest counts, as a
// late wake-up of this program can only make a burst look slower; on the
// pins' pace the pair is timed in rounds until two rounds' figures agree. The
// figure is measured once per command (usb::AdapterCommandNumber) and kept
// for its later phases (flash --fast --verify), and only for a phase whose
// rate it changes by more than it costs (PhaseRate). Also the scaling of a rate
// for a measured factor above the assumed one, and the listener that is told
// the figure (the command line prints it with -v).
#ifndef PELORIN_ISP_ADAPTER_PACE_H_
#define PELORIN_ISP_ADAPTER_PACE_H_

#include <cstdint>
#include <functional>

#include "isp/line_image.h"
#include "isp/readback.h"

namespace pelorin::isp {

// The bursts are timed at the entry's rate, slow enough that even four times
// the assumed factor stays below what USB carries. 1,116 line images last
// 7.3 ms at the assumed factor, 6.5 ms more than the short burst: twice
// each, about 17 ms. Both are whole packets of captures (kCapturesPerPacket),
// so that neither waits for the adapter's latency timer.
inline constexpr std::uint32_t kPaceProbeRate = 9600;
inline constexpr int kPaceLongStates = 18 * kCapturesPerPacket;
inline constexpr int kPaceShortStates = 2 * kCapturesPerPacket;
inline constexpr int kPaceTimings = 2;
inline constexpr double kPaceAgreement = 1.02;
inline constexpr int kPaceMaxTimings = 8;
// Rounds of the pair at most, on the pins' pace, until two rounds' figures
// agree within kPaceRoundAgreement.
inline constexpr int kPaceRounds = 4;
inline constexpr double kPaceRoundAgreement = 1.03;
// A figure above what USB full speed can carry in synchronous bit-bang (576
// line images a 1 ms frame: the best split of 19 packets of 64 bytes between
// the writes and the captures, each packet to the host led by 2 status
// bytes) or a long burst shorter than this did not come from the pins (a
// board model that does not pace its writes): it is not taken.
inline constexpr double kPaceCeilingStatesPerS = 576000;
inline constexpr double kPaceMinSpanMs = 2;
// A figure within the measurement's few per cent of the assumed 16 is taken
// as 16: the rates' margins (1.25 and 2 times each SCK limit) cover that.
inline constexpr double kPaceTolerance = 1.03;

// Line images a baud of the adapters reported (see above): the fewest and
// the most.
inline constexpr double kFewestStatesPerBaud = 8;
inline constexpr double kMostStatesPerBaud = 32;
// What USB full speed carries at most in asynchronous bit-bang: 19 packets
// of 64 bytes a 1 ms frame.
inline constexpr double kAsyncCeilingStatesPerS = 1216000;
// The least the timing costs: two rounds, each burst of the pair twice, at
// the probe rate and the assumed factor.
inline constexpr double kPaceTimingMs = 2.0 * kPaceTimings * (kPaceShortStates + kPaceLongStates) *
                                        1000 / (kLineStatesPerBaud * kPaceProbeRate);

struct AdapterPace {
  bool measured = false;        // false: the figure could not be taken
  double states_per_s = 0;      // as measured at kPaceProbeRate
  double states_per_baud = 16;  // what the rates are chosen for
};

// In a programming session: times the bursts and gives the factor the
// rates are then chosen for, never below the assumed 16 (an adapter slower
// than assumed keeps every SCK phase longer still). Tells the listener.
// `measured` false (and the assumed factor) when a burst failed or the
// figure was not one of the pins. Within one command the first figure is
// given again, with no burst and without telling the listener again.
AdapterPace MeasureAdapterPace();

// `rate`, chosen for 16 line images a baud, lowered so that each line image
// lasts as long at `pace`'s factor; at least 183, the adapter's lowest.
std::uint32_t PacedRate(std::uint32_t rate, const AdapterPace& pace);

// The rate of a phase of `states` line images clocked at `rate` (chosen for
// the assumed 16 a baud) in a mode that carries at most `ceiling_per_s` of
// them a second (kPaceCeilingStatesPerS synchronous,
// kAsyncCeilingStatesPerS asynchronous), timing the pace only where that
// pays: untimed, `rate` lowered for kMostStatesPerBaud, so that every SCK
// phase is as long on the fastest adapter as at 16, is taken when on the
// slowest (kFewestStatesPerBaud) the phase still runs at the ceiling, or
// loses less below it than kPaceTimingMs. Otherwise, or when the pace was
// measured in this command already, PacedRate(rate, MeasureAdapterPace()).
std::uint32_t PhaseRate(std::uint32_t rate, double states, double ceiling_per_s);

using AdapterPaceListener = std::function<void(const AdapterPace&)>;
void SetAdapterPaceListener(AdapterPaceListener listener);
// No listener, as at start.
void ResetAdapterPace();

}  // namespace pelorin::isp

#endif  // PELORIN_ISP_ADAPTER_PACE_H_
