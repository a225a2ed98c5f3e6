// The virtual board: its USB adapter, its microcontroller and the wires
// between them, with the state directory that keeps flash, EEPROM and fuses.
//
// Owns the adapter model (ft232r.h), the target model (isp_target.h), the
// board's state on disk (board_state.h), the running program with its serial
// port (firmware_runner.h), the pin clock and the timeline of what happened
// on the board. The virtual backend (virtual_backend.h) turns the adapter
// calls into calls here; tests read the board through ActiveVirtualBoard().
//
// A build without simavr (no_program.cc) has no running program: the board
// is its adapter, its chip and its state directory, with no serial port.
//
// The board holds its state directory for its whole life: a second board on
// the same directory, in this process or another, is refused. Its program
// runs whenever the target has power, reset is high and it is not in
// programming mode, from the moment the board is made; each release of reset
// starts it again from address 0, at the CPU clock the fuses select then.
// What the program writes to its EEPROM is the chip's EEPROM: taken when the
// program is held (reset low, programming mode, power gone) and when the
// board closes, and saved to eeprom.bin then if it changed. A process killed
// outright loses what its program wrote since it last started.
// While the board exists, COM3 (kBoardComPort) names its serial port unless
// PELORIN_COM3 says otherwise.
//
// Wiring: MOSI on adapter pin D7, SCK on D6, the target's MISO on D5, RESET
// on D3. Lines the adapter does not drive are pulled high (the board's
// pull-up on RESET, the adapter's own on its inputs), so with the adapter in
// reset mode the target runs; an unpowered target holds MISO low.
//
// Its own failures: when it cannot read its state directory at an open, or
// cannot store what the chip stores (a full or read-only directory), the
// adapter call fails as on an unplugged adapter (FT_DEVICE_NOT_OPENED for
// the open, FT_IO_ERROR for the call that brought the write), and the reason
// (path and the system's words) goes once through the error-box seam before
// that call's box: on standard error at the command line, in a box in the
// window. The same reason is told again only after things went well between.
//
// Pin time: microseconds since the board was made. A write's bytes reach the
// pins at t0 + i / rate, with t0 the later of the steady clock's now (or the
// time WriteFrom names) and the end of the previous write. Unless `fast`, the write call returns
// once its bytes are out; with `fast` it returns at once. Behind the six adapter calls
// (SetUsbCosts, virtual_backend.h) the board also stands for the chip's USB
// side: a write returns once all but the chip's FIFO from USB (kTxFifoBytes)
// are out, as the chip takes more only as it puts bytes out, and the
// captures of a synchronous write reach the host in USB packets of 62 (FTDI
// AN232B-04, "Data Throughput, Latency and Handshaking"): a full one goes as
// soon as its last capture is taken, a short remainder when the chip's
// latency timer (16 ms after power-up) runs out, the timer restarting with
// each packet sent (its phase before a burst is not known: taken as
// restarted at the burst's first capture, the latest it can be). The host
// reads them in transfers of usb::ReadTransferPackets, as the tool's Linux
// backend does; a transfer ends when full or with a short packet, so a last
// one that whole packets do not fill ends with the status packet the timer
// sends next. A read waits for the end of the last transfer, and with
// `fast` the pin clock moves on by as much. On the virtual USB bus the bus models those itself.
#ifndef PELORIN_SIM_VIRTUAL_BOARD_H_
#define PELORIN_SIM_VIRTUAL_BOARD_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/firmware_runner.h"
#include "sim/ft232r.h"
#include "sim/isp_target.h"
#include "usb/d2xx.h"

namespace pelorin::sim {

class BoardState;

inline constexpr std::uint8_t kPinMosi = 0x80;
inline constexpr std::uint8_t kPinSck = 0x40;
inline constexpr std::uint8_t kPinMiso = 0x20;
inline constexpr std::uint8_t kPinReset = 0x08;

// The COM port that names the board's serial port: the one the window
// selects when it has no settings file.
inline constexpr int kBoardComPort = 3;

// The text after "virtual:": DIR, then ",option" items.
struct BoardOptions {
  std::filesystem::path dir;  // empty: DefaultBoardDir()
  bool unplugged = false;     // FT_Open finds no device
  // The adapter is gone after this many bursts: an open begins one, and so
  // does each write after the first in an open held across bursts; the next
  // open, or that write, fails.
  std::optional<int> unplug_after;
  // The adapter is pulled after this many written bytes: a write that would
  // go beyond them puts out only those and fails, and so does every later
  // call.
  std::optional<int> unplug_after_bytes;
  // The adapter is pulled at the first instruction of this name ("Chip
  // Erase", from unplug-at=erase) the chip is given: the chip does not take
  // it, the rest of that write reaches nothing, and the write fails, as
  // does every later call.
  std::string unplug_at;
  bool no_target = false;                   // the target has no power
  bool factory = false;                     // a new board gets a factory-fresh chip
  bool fast = false;                        // writes return at once
  std::optional<std::uint8_t> garble_echo;  // this echo comes out inverted
  std::optional<std::uint16_t>
      corrupt_page;                        // this page (word address) is written with a bit flipped
  std::optional<std::uint16_t> slow_page;  // this page's write lasts kSlowPageMs
  std::optional<std::uint16_t> stuck_page;  // this page's write lasts kStuckPageMs
  // The same for the EEPROM page at this byte address, and for the write of
  // one fuse byte ("low", "high", "extended") or of the lock bits ("lock").
  std::optional<std::uint16_t> slow_eeprom;
  std::optional<std::uint16_t> stuck_eeprom;
  std::optional<std::string> slow_fuse;
  std::optional<std::string> stuck_fuse;
  std::optional<int> states_per_baud;  // the adapter's line images a baud
  bool other_chip = false;             // the target is an ATmega644P (another signature)
  bool stuck_lock = false;             // Write Lock bits is taken but changes nothing
};
// How long the writes of slow-page and stuck-page (and of slow-eeprom,
// stuck-eeprom, slow-fuse, stuck-fuse) keep the chip busy.
inline constexpr double kSlowPageMs = 20;
inline constexpr double kStuckPageMs = 60000;

// Null with `*error` naming the option when an item is unknown or its value
// bad. A first item that is an option's name is taken as that option, with
// the default DIR.
std::optional<BoardOptions> ParseBoardOptions(const std::string& text, std::string* error);
// $XDG_STATE_HOME/pelorin/virtual-board, else ~/.local/state/pelorin/virtual-board;
// empty with `*error` when neither variable is usable.
std::filesystem::path DefaultBoardDir(std::string* error);

struct TimelineEvent {
  double ms;         // pin time
  std::string text;  // an event-log line, "reset low", "reset high", "mode 4", "unplugged"
};

class VirtualBoard : private PinPeer {
 public:
  // Null with `*error` when the state directory cannot be used.
  static std::unique_ptr<VirtualBoard> Make(const BoardOptions& options, std::string* error);
  ~VirtualBoard() override;

  // --- the adapter calls, as the backend passes them on
  usb::FT_STATUS Open();
  usb::FT_STATUS Close();
  usb::FT_STATUS SetBitMode(std::uint8_t mask, std::uint8_t mode);
  usb::FT_STATUS SetBaudRate(std::uint32_t rate);
  usb::FT_STATUS SetLatencyTimer(std::uint8_t timer_ms);
  // The costs of the chip's USB side, for the board at the six calls.
  void SetUsbCosts(bool on) { usb_costs_ = on; }
  usb::FT_STATUS Write(const std::uint8_t* data, std::uint32_t n, std::uint32_t* written);
  // Write, its bytes put out back to back after those of the writes before
  // it but not before pin time `earliest_us` (rather than not before now):
  // for a caller that keeps the chip's own clock while its thread may be
  // late (the FT232R on the USB bus, usb_ft232r.h).
  usb::FT_STATUS WriteFrom(double earliest_us, const std::uint8_t* data, std::uint32_t n,
                           std::uint32_t* written);
  usb::FT_STATUS Read(std::uint8_t* data, std::uint32_t n, std::uint32_t* read);

  // --- what tests look at
  const std::vector<TimelineEvent>& timeline() const { return timeline_; }
  bool reset_high() const { return lines_.reset; }
  std::uint8_t bit_mode() const { return adapter_.mode(); }
  // The adapter was pulled (unplugged, unplug-after, unplug-after-bytes,
  // unplug-at): every call fails.
  bool unplugged() const { return gone_ || options_.unplugged; }
  // The levels of the adapter's eight data pins now.
  std::uint8_t PinLevels() const { return adapter_.Pins(InputLevels()); }
  const Fuses& fuses() const { return memory_.fuses; }
  const std::vector<std::uint8_t>& flash() const { return memory_.flash; }
  const std::vector<std::uint8_t>& eeprom() const { return memory_.eeprom; }
  bool programming() const { return target_.programming(); }
  CpuState cpu_state() const { return cpu_->state(); }
  int cpu_starts() const { return cpu_->starts(); }
  // The running program's board time since its last start (firmware_runner.h).
  double cpu_seconds() const { return cpu_->board_seconds(); }
  // The device of the board's serial port, which COM3 names.
  const std::string& port_path() const { return cpu_->port_path(); }
  const std::filesystem::path& dir() const;
  double PinTimeMs() const;
  // Test-only: moves the pin clock on by `ms`, as if that much time passed.
  void AdvancePinClock(double ms);
  // Test-only: from now on the pin clock moves only with writes and
  // AdvancePinClock, not with the steady clock.
  void StopSteadyClock();

 private:
  explicit VirtualBoard(const BoardOptions& options);
  // PinPeer
  void OutputsChanged(double t_us, AdapterOutputs outputs) override;
  std::uint8_t InputLevels() const override;

  double SteadyUs() const;  // the steady clock's part of the pin clock
  double NowUs() const;
  void Record(double t_us, std::string text);
  void OnTargetEvent(const TargetEvent& event);
  // Shows `reason` through the error-box seam unless it was the last told.
  void Tell(const std::string& reason);
  // The status of a call that could change the lines: FT_IO_ERROR, after
  // telling why, when a save it brought failed.
  usb::FT_STATUS EndOfCall();
  // Starts or holds the program as power, reset and programming mode say.
  void UpdateCpu();
  // Takes what the held program left in its EEPROM as the chip's and saves
  // it to eeprom.bin when it changed; a save that fails fails the call.
  void KeepProgramEeprom(std::optional<std::vector<std::uint8_t>> eeprom);

  BoardOptions options_;
  std::unique_ptr<BoardState> state_;
  ChipMemory memory_;
  Ft232r adapter_;
  IspTarget target_;
  IspLines lines_;
  std::vector<TimelineEvent> timeline_;
  std::string last_error_;    // why the last open failed or the last save went wrong
  std::string told_;          // the reason last told, until things go well again
  bool save_failed_ = false;  // in the call running now
  bool open_failed_ = false;  // the last open could not read the state

  std::chrono::steady_clock::time_point origin_;
  double advanced_us_ = 0;
  std::optional<double> stopped_at_us_;  // steady-clock part frozen here
  double write_end_us_ = 0;
  double captures_due_us_ = 0;  // when the last write's captures are at the host
  int packet_fill_ = 0;         // of those, the ones in the last (short) packet
  std::uint8_t latency_ms_ = 16;
  bool usb_costs_ = false;
  // Lets the pin clock reach `t_us`: sleeps until then, or with `fast` (or a
  // stopped steady clock) moves the clock on.
  void WaitForPinTime(double t_us);
  // Sets captures_due_us_ and packet_fill_ for a synchronous write of `n`
  // bytes from pin time `t0`.
  void CapturesDue(double t0, std::uint32_t n);
  int bursts_ = 0;              // for unplug-after
  bool wrote_in_open_ = false;  // the open has written once
  bool open_ = false;
  bool gone_ = false;    // unplugged after unplug-after bursts or bytes
  bool pulled_ = false;  // by unplug-at, inside the call running now
  std::int64_t bytes_written_ = 0;
  // The adapter was pulled: its pins let go.
  void Unplug();
  std::unique_ptr<FirmwareRunner> cpu_;
  bool cpu_running_ = false;
};

// The board behind the virtual backend made last, or null when there is none.
VirtualBoard* ActiveVirtualBoard();
// No active board, as at start; destroys none.
void ResetActiveVirtualBoard();

}  // namespace pelorin::sim

#endif  // PELORIN_SIM_VIRTUAL_BOARD_H_
