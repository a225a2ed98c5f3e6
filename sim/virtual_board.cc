#include "sim/virtual_board.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <utility>

#include "seams/error_box.h"
#include "serial/device_path.h"
#include "sim/board_state.h"
#include "usb/backend.h"

namespace pelorin::sim {
namespace {

VirtualBoard* g_active_board = nullptr;

constexpr const char* kOptionList =
    "unplugged, unplug-after=N, unplug-after-bytes=N, unplug-at=NAME, no-target, factory, "
    "fast, garble-echo=0xXX, "
    "corrupt-page=0xWWWW, "
    "slow-page=0xWWWW, stuck-page=0xWWWW, slow-eeprom=0xAAA, stuck-eeprom=0xAAA, "
    "slow-fuse=NAME, stuck-fuse=NAME, states-per-baud=N, other-chip, stuck-lock";
// A bound for unplug-after, far beyond any test's count of bursts.
constexpr long kMaxOpens = 1000000000;

bool IsOptionName(std::string_view name) {
  for (std::string_view known :
       {"unplugged", "unplug-after", "unplug-after-bytes", "unplug-at", "no-target", "factory",
        "fast", "garble-echo", "corrupt-page", "slow-page", "stuck-page", "slow-eeprom",
        "stuck-eeprom", "slow-fuse", "stuck-fuse", "states-per-baud", "other-chip", "stuck-lock"}) {
    if (name == known) return true;
  }
  return false;
}

bool ParseCount(std::string_view text, int* value) {
  if (text.empty() || text.size() > 10) return false;
  long result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  if (result > kMaxOpens) return false;
  *value = static_cast<int>(result);
  return true;
}

bool ParseByte(std::string_view text, std::uint8_t* value) {
  if (text.size() < 3 || text.size() > 4 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    return false;
  }
  int result = 0;
  for (char c : text.substr(2)) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return false;
    result = result * 16 + digit;
  }
  *value = static_cast<std::uint8_t>(result);
  return true;
}

// "0x" and one to four hexadecimal digits: a word address.
bool ParseWord(std::string_view text, std::uint16_t* value) {
  std::uint8_t high = 0;
  std::uint8_t low = 0;
  if (text.size() <= 4) {
    if (!ParseByte(text, &low)) return false;
  } else if (text.size() > 6 || !ParseByte(text.substr(0, text.size() - 2), &high) ||
             !ParseByte("0x" + std::string(text.substr(text.size() - 2)), &low)) {
    return false;
  }
  *value = static_cast<std::uint16_t>(high << 8 | low);
  return true;
}

bool ApplyOption(std::string_view item, BoardOptions* options, std::string* error) {
  const std::size_t equals = item.find('=');
  const std::string_view name = item.substr(0, equals);
  const bool has_value = equals != std::string_view::npos;
  const std::string_view value = has_value ? item.substr(equals + 1) : std::string_view();
  const std::string quoted = "\"" + std::string(item) + "\"";
  if (name == "unplug-after") {
    int count = 0;
    if (!has_value || !ParseCount(value, &count)) {
      *error = "virtual board option " + quoted +
               ": unplug-after needs a number of bursts, as in unplug-after=3";
      return false;
    }
    options->unplug_after = count;
    return true;
  }
  if (name == "unplug-after-bytes") {
    int count = 0;
    if (!has_value || !ParseCount(value, &count)) {
      *error = "virtual board option " + quoted +
               ": unplug-after-bytes needs a number of bytes, as in unplug-after-bytes=4096";
      return false;
    }
    options->unplug_after_bytes = count;
    return true;
  }
  if (name == "unplug-at") {
    if (value != "erase" && value != "page") {
      *error = "virtual board option " + quoted +
               ": unplug-at needs erase or page, as in unplug-at=erase";
      return false;
    }
    options->unplug_at = value == "erase" ? "Chip Erase" : "Write Program Memory Page";
    return true;
  }
  if (name == "garble-echo") {
    std::uint8_t byte = 0;
    if (!has_value || !ParseByte(value, &byte)) {
      *error =
          "virtual board option " + quoted + ": garble-echo needs a byte, as in garble-echo=0xA8";
      return false;
    }
    options->garble_echo = byte;
    return true;
  }
  if (name == "corrupt-page" || name == "slow-page" || name == "stuck-page") {
    std::uint16_t word = 0;
    if (!has_value || !ParseWord(value, &word) || word % kPageWords != 0) {
      *error = "virtual board option " + quoted + ": " + std::string(name) +
               " needs a page's word address, as in " + std::string(name) + "=0x0080";
      return false;
    }
    (name == "corrupt-page" ? options->corrupt_page
     : name == "slow-page"  ? options->slow_page
                            : options->stuck_page) = word;
    return true;
  }
  if (name == "slow-eeprom" || name == "stuck-eeprom") {
    std::uint16_t address = 0;
    if (!has_value || !ParseWord(value, &address) || address >= kEepromBytes ||
        address % kEepromPageBytes != 0) {
      *error = "virtual board option " + quoted + ": " + std::string(name) +
               " needs an EEPROM page's byte address, as in " + std::string(name) + "=0x100";
      return false;
    }
    (name == "slow-eeprom" ? options->slow_eeprom : options->stuck_eeprom) = address;
    return true;
  }
  if (name == "slow-fuse" || name == "stuck-fuse") {
    if (value != "low" && value != "high" && value != "extended" && value != "lock") {
      *error = "virtual board option " + quoted + ": " + std::string(name) +
               " needs low, high, extended or lock, as in " + std::string(name) + "=high";
      return false;
    }
    (name == "slow-fuse" ? options->slow_fuse : options->stuck_fuse) = std::string(value);
    return true;
  }
  if (name == "states-per-baud") {
    int count = 0;
    if (!has_value || !ParseCount(value, &count) || count < 1 || count > 64) {
      *error = "virtual board option " + quoted +
               ": states-per-baud needs a number from 1 to 64, as in states-per-baud=32";
      return false;
    }
    options->states_per_baud = count;
    return true;
  }
  bool* flag = name == "unplugged"    ? &options->unplugged
               : name == "no-target"  ? &options->no_target
               : name == "factory"    ? &options->factory
               : name == "fast"       ? &options->fast
               : name == "other-chip" ? &options->other_chip
               : name == "stuck-lock" ? &options->stuck_lock
                                      : nullptr;
  if (flag == nullptr) {
    *error = "virtual board: unknown option " + quoted + " (options: " + kOptionList + ")";
    return false;
  }
  if (has_value) {
    *error = "virtual board option " + quoted + ": " + std::string(name) + " takes no value";
    return false;
  }
  *flag = true;
  return true;
}

}  // namespace

std::optional<BoardOptions> ParseBoardOptions(const std::string& text, std::string* error) {
  BoardOptions options;
  std::string_view rest = text;
  bool first = true;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    const bool is_dir = first && !IsOptionName(item.substr(0, item.find('=')));
    if (is_dir) {
      options.dir = std::string(item);
    } else if (!item.empty() && !ApplyOption(item, &options, error)) {
      return std::nullopt;
    }
    first = false;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return options;
}

std::filesystem::path DefaultBoardDir(std::string* error) {
  // XDG base directories: a relative XDG_STATE_HOME is ignored.
  const char* state_home = std::getenv("XDG_STATE_HOME");
  if (state_home != nullptr && state_home[0] == '/') {
    return std::filesystem::path(state_home) / "pelorin" / "virtual-board";
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home) / ".local" / "state" / "pelorin" / "virtual-board";
  }
  *error =
      "virtual board: no state directory (neither XDG_STATE_HOME nor HOME is set); "
      "give one as virtual:DIR";
  return {};
}

VirtualBoard::VirtualBoard(const BoardOptions& options)
    : options_(options),
      target_(&memory_, [this](const TargetEvent& event) { OnTargetEvent(event); }),
      origin_(std::chrono::steady_clock::now()) {
  target_.GarbleEcho(options.garble_echo);
  target_.CorruptPage(options.corrupt_page);
  if (options.stuck_page) {
    target_.SlowPage(options.stuck_page, kStuckPageMs);
  } else {
    target_.SlowPage(options.slow_page, kSlowPageMs);
  }
  if (options.stuck_eeprom) {
    target_.SlowEepromPage(options.stuck_eeprom, kStuckPageMs);
  } else {
    target_.SlowEepromPage(options.slow_eeprom, kSlowPageMs);
  }
  if (options.stuck_fuse) {
    target_.SlowFuse(options.stuck_fuse, kStuckPageMs);
  } else {
    target_.SlowFuse(options.slow_fuse, kSlowPageMs);
  }
  if (options.states_per_baud) adapter_.SetBytesPerBaud(*options.states_per_baud);
  if (options.other_chip) target_.OtherSignature(kOtherChipSignature);
  target_.StuckLock(options.stuck_lock);
  if (!options.unplug_at.empty()) {
    target_.PullAt(options.unplug_at, [this](double) { pulled_ = true; });
  }
}

std::unique_ptr<VirtualBoard> VirtualBoard::Make(const BoardOptions& options, std::string* error) {
  std::unique_ptr<VirtualBoard> board(new VirtualBoard(options));
  std::filesystem::path dir = options.dir.empty() ? DefaultBoardDir(error) : options.dir;
  if (dir.empty()) return nullptr;
  board->state_ =
      BoardState::Open(dir, options.factory ? kFactoryFuses : kReadyFuses, &board->memory_, error);
  if (!board->state_) return nullptr;
  if (!board->state_->note().empty()) board->Tell(board->state_->note());
  // A build without the running program (no_program.cc) makes none and says nothing.
  std::string no_program;
  board->cpu_ = FirmwareRunner::Make(&no_program);
  if (!no_program.empty()) {
    if (error != nullptr) *error = no_program;
    return nullptr;
  }
  if (board->cpu_) serial::SetBoardComPort(kBoardComPort, board->cpu_->port_path());
  board->UpdateCpu();  // a board that has just been made runs its flash
  g_active_board = board.get();
  return board;
}

VirtualBoard::~VirtualBoard() {
  if (cpu_) {
    if (cpu_running_) {
      KeepProgramEeprom(cpu_->Hold());
      if (save_failed_) Tell(last_error_);
    }
    serial::ClearBoardComPort(cpu_->port_path());
    cpu_.reset();  // stops the program and joins its thread
  }
  if (g_active_board == this) g_active_board = nullptr;
}

void VirtualBoard::UpdateCpu() {
  const bool run = !options_.no_target && lines_.reset && !target_.programming();
  if (run == cpu_running_ || !cpu_) return;
  cpu_running_ = run;
  if (run) {
    cpu_->Start(memory_.flash, memory_.eeprom, CpuClockHz(memory_.fuses.low));
  } else {
    KeepProgramEeprom(cpu_->Hold());
  }
}

void VirtualBoard::KeepProgramEeprom(std::optional<std::vector<std::uint8_t>> eeprom) {
  if (!eeprom || *eeprom == memory_.eeprom) return;
  memory_.eeprom = std::move(*eeprom);
  std::string error;
  if (!state_->SaveEeprom(memory_, &error)) {
    // As for a write of the chip's: the call fails, and the next open takes
    // the EEPROM from disk again.
    last_error_ = error;
    save_failed_ = true;
    state_->Forget();
  }
}

VirtualBoard* ActiveVirtualBoard() {
  return g_active_board;
}

void ResetActiveVirtualBoard() {
  g_active_board = nullptr;
}

const std::filesystem::path& VirtualBoard::dir() const {
  return state_->dir();
}

double VirtualBoard::SteadyUs() const {
  if (stopped_at_us_) return *stopped_at_us_;
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - origin_)
      .count();
}

double VirtualBoard::NowUs() const {
  return std::max(SteadyUs() + advanced_us_, write_end_us_);
}

double VirtualBoard::PinTimeMs() const {
  return NowUs() / 1000.0;
}

void VirtualBoard::AdvancePinClock(double ms) {
  // From the pin clock as it stands, which may be ahead of the steady clock
  // after writes with `fast`.
  const double target = NowUs() + ms * 1000.0;
  advanced_us_ += target - (SteadyUs() + advanced_us_);
}

void VirtualBoard::StopSteadyClock() {
  stopped_at_us_ = SteadyUs();
}

void VirtualBoard::Record(double t_us, std::string text) {
  timeline_.push_back({t_us / 1000.0, std::move(text)});
}

usb::FT_STATUS VirtualBoard::Open() {
  if (options_.unplugged || gone_) return usb::FT_DEVICE_NOT_FOUND;
  if (options_.unplug_after && bursts_ >= *options_.unplug_after) {
    // The adapter was pulled after its last burst.
    Unplug();
    return usb::FT_DEVICE_NOT_FOUND;
  }
  if (open_) {
    last_error_ = "the adapter is already open";
    return usb::FT_DEVICE_NOT_OPENED;
  }
  std::string error;
  if (!state_->Refresh(&memory_, &error)) {
    last_error_ = error;
    open_failed_ = true;
    Tell(error);
    return usb::FT_DEVICE_NOT_OPENED;
  }
  if (std::exchange(open_failed_, false)) told_.clear();
  open_ = true;
  ++bursts_;
  wrote_in_open_ = false;
  adapter_.DropCaptures();
  packet_fill_ = 0;
  return usb::FT_OK;
}

void VirtualBoard::Unplug() {
  gone_ = true;
  pulled_ = false;  // the pins' letting go reaches the chip
  const double t = NowUs();
  Record(t, "unplugged");
  adapter_.PowerOff(t, *this);
}

usb::FT_STATUS VirtualBoard::Close() {
  // Unread captures are lost; the pins keep the mode and levels they have.
  adapter_.DropCaptures();
  packet_fill_ = 0;
  open_ = false;
  return usb::FT_OK;
}

usb::FT_STATUS VirtualBoard::SetBitMode(std::uint8_t mask, std::uint8_t mode) {
  if (gone_) return usb::FT_IO_ERROR;
  const double t = NowUs();
  if (Ft232r::SupportsMode(mode) && mode != adapter_.mode()) {
    Record(t, "mode " + std::to_string(mode));  // before the line changes it brings
  }
  const usb::FT_STATUS status = adapter_.SetBitMode(mask, mode, t, *this);
  const usb::FT_STATUS saved = EndOfCall();
  return status != usb::FT_OK ? status : saved;
}

usb::FT_STATUS VirtualBoard::SetLatencyTimer(std::uint8_t timer_ms) {
  if (gone_) return usb::FT_IO_ERROR;
  if (timer_ms == 0) return usb::FT_INVALID_PARAMETER;
  latency_ms_ = timer_ms;
  return usb::FT_OK;
}

void VirtualBoard::WaitForPinTime(double t_us) {
  if (!options_.fast && !stopped_at_us_) {
    std::this_thread::sleep_until(
        origin_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double, std::micro>(t_us - advanced_us_)));
  } else {
    advanced_us_ += std::max(0.0, t_us - (SteadyUs() + advanced_us_));
  }
}

usb::FT_STATUS VirtualBoard::SetBaudRate(std::uint32_t rate) {
  if (gone_) return usb::FT_IO_ERROR;
  return adapter_.SetBaudRate(rate);
}

usb::FT_STATUS VirtualBoard::Write(const std::uint8_t* data, std::uint32_t n,
                                   std::uint32_t* written) {
  return WriteFrom(NowUs(), data, n, written);
}

usb::FT_STATUS VirtualBoard::WriteFrom(double earliest_us, const std::uint8_t* data,
                                       std::uint32_t n, std::uint32_t* written) {
  *written = 0;
  if (gone_) return usb::FT_IO_ERROR;
  // Within an open held across bursts, each write after the first begins a
  // burst of its own.
  if (std::exchange(wrote_in_open_, true)) {
    if (options_.unplug_after && bursts_ >= *options_.unplug_after) {
      Unplug();
      return usb::FT_IO_ERROR;
    }
    ++bursts_;
  }
  bool pulled = false;
  if (options_.unplug_after_bytes && bytes_written_ + n > *options_.unplug_after_bytes) {
    n = static_cast<std::uint32_t>(*options_.unplug_after_bytes - bytes_written_);
    pulled = true;
  }
  bytes_written_ += n;
  const double t0 = std::max(earliest_us, write_end_us_);
  write_end_us_ = adapter_.Write(data, n, t0, *this);
  *written = n;
  if (pulled || pulled_) {
    Unplug();
    return usb::FT_IO_ERROR;
  }
  if (usb_costs_ && adapter_.mode() == usb::FT_BITMODE_SYNC_BITBANG && n > 0) {
    CapturesDue(t0, n);
  }
  if (!options_.fast && !stopped_at_us_) {
    // The chip takes this long to put out all but what its FIFO holds.
    const double fifo_us =
        usb_costs_ ? std::min<double>(n, kTxFifoBytes) * 1e6 / adapter_.BytesPerSecond() : 0;
    std::this_thread::sleep_until(origin_ +
                                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double, std::micro>(
                                          std::max(t0, write_end_us_ - fifo_us) - advanced_us_)));
  } else {
    // The call returns at once, but for the board it took as long as the
    // bytes need: a wait the caller starts now begins when they are out, as
    // it would after the chip's own write.
    WaitForPinTime(write_end_us_);
  }
  return EndOfCall();
}

void VirtualBoard::CapturesDue(double t0, std::uint32_t n) {
  const double latency_us = latency_ms_ * 1000.0;
  // Captures of an earlier write still in the chip (its short packet not
  // sent yet) come first, the timer running since that write's last packet.
  const bool held = t0 < captures_due_us_ && packet_fill_ > 0;
  const int fill = held ? packet_fill_ : 0;
  double last_packet_us = held ? captures_due_us_ - latency_us : t0;
  const std::uint32_t total = static_cast<std::uint32_t>(fill) + n;
  const std::uint32_t full = total / kCapturesPerPacket;
  if (full > 0) {
    // Capture i of this write is taken when its byte goes out.
    last_packet_us = adapter_.ByteTimeUs(full * kCapturesPerPacket - fill - 1, t0);
  }
  packet_fill_ = static_cast<int>(total % kCapturesPerPacket);
  if (packet_fill_ == 0) {
    // The host's last read transfer ends with that packet when it is full
    // (usb::ReadTransferPackets); else with the short one, status alone,
    // the timer sends next.
    const int packets = static_cast<int>(total / kCapturesPerPacket);
    const bool whole = packets % usb::ReadTransferPackets(packets) == 0;
    captures_due_us_ = whole ? last_packet_us : last_packet_us + latency_us;
    return;
  }
  // The short rest goes when the timer runs out after its last capture; a
  // timer that runs out before sends what is there and starts again.
  const double last_capture_us = adapter_.ByteTimeUs(n - 1, t0);
  const double periods = std::max(1.0, std::ceil((last_capture_us - last_packet_us) / latency_us));
  captures_due_us_ = last_packet_us + periods * latency_us;
}

usb::FT_STATUS VirtualBoard::Read(std::uint8_t* data, std::uint32_t n, std::uint32_t* read) {
  // Only what has been captured: a read never waits for captures that no
  // write will bring.
  *read = 0;
  if (gone_) return usb::FT_IO_ERROR;
  if (usb_costs_ && n > 0 && adapter_.mode() == usb::FT_BITMODE_SYNC_BITBANG) {
    WaitForPinTime(captures_due_us_);
  }
  *read = adapter_.Read(data, n);
  return usb::FT_OK;
}

void VirtualBoard::OutputsChanged(double t_us, AdapterOutputs outputs) {
  auto level = [&](std::uint8_t pin) {
    return (outputs.driven & pin) == 0 || (outputs.levels & pin) != 0;  // undriven: pulled high
  };
  if (pulled_) return;  // the cable is out: nothing reaches the chip
  const IspLines lines = {level(kPinReset), level(kPinSck), level(kPinMosi)};
  if (lines.reset != lines_.reset) Record(t_us, lines.reset ? "reset high" : "reset low");
  lines_ = lines;
  if (!options_.no_target) target_.LinesChanged(t_us, lines);
  UpdateCpu();
}

std::uint8_t VirtualBoard::InputLevels() const {
  bool miso = false;  // an unpowered target clamps MISO low
  if (!options_.no_target) miso = target_.Miso().value_or(true);
  return miso ? 0xFF : static_cast<std::uint8_t>(0xFF & ~kPinMiso);
}

void VirtualBoard::OnTargetEvent(const TargetEvent& event) {
  Record(event.t_us, event.text);
  std::string error;
  bool ok = true;
  switch (event.kind) {
    case TargetEvent::Kind::kErase:
      ok = state_->SaveFlash(memory_, &error) && state_->SaveEeprom(memory_, &error) &&
           state_->SaveFuses(memory_.fuses, &error);
      break;
    case TargetEvent::Kind::kPage:
      ok = state_->SaveFlash(memory_, &error);
      break;
    case TargetEvent::Kind::kEeprom:
      ok = state_->SaveEeprom(memory_, &error);
      break;
    case TargetEvent::Kind::kFuse:
    case TargetEvent::Kind::kLock:
      ok = state_->SaveFuses(memory_.fuses, &error);
      break;
    case TargetEvent::Kind::kEnable:
    case TargetEvent::Kind::kRelease:
    case TargetEvent::Kind::kViolation:
      break;
  }
  if (ok) ok = state_->AppendEvent(event.text, &error);
  if (!ok) {
    // The chip took it, but the board could not keep it: the call fails,
    // and the next open takes the chip's memory from disk again.
    last_error_ = error;
    save_failed_ = true;
    state_->Forget();
  } else if (event.kind != TargetEvent::Kind::kEnable &&
             event.kind != TargetEvent::Kind::kViolation) {
    told_.clear();
  }
}

void VirtualBoard::Tell(const std::string& reason) {
  if (reason == told_) return;
  told_ = reason;
  seams::ShowErrorBox("virtual board: " + reason);
}

usb::FT_STATUS VirtualBoard::EndOfCall() {
  if (pulled_) {
    Unplug();
    return usb::FT_IO_ERROR;
  }
  if (!std::exchange(save_failed_, false)) return usb::FT_OK;
  // Told after the call's pin changes, never from inside them.
  Tell(last_error_);
  return usb::FT_IO_ERROR;
}

}  // namespace pelorin::sim
