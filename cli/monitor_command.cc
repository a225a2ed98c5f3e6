// `pelorin-cli monitor`: the board's serial port in a terminal or a pipe, as
// the window's Terminal tab shows it. The port is the serial module's one
// port (serial/serial_port.h), opened as the tab opens COM3, and what arrives
// goes through the terminal's own line rules (terminal/display.h) into the
// view it asks for; standard input goes to the board byte by byte, as the
// tab's "send text" box sends each key.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "board/board_choice.h"
#include "cli/command.h"
#include "cli/console.h"
#include "cli/progress.h"
#include "isp/stop_signals.h"
#include "seams/error_box.h"
#include "serial/clock.h"
#include "serial/device_path.h"
#include "serial/serial_port.h"
#include "terminal/display.h"
#include "terminal/receive_lines.h"
#include "usb/adapter_list.h"
#include "usb/d2xx_unit.h"

namespace pelorin::cli {
namespace {

// The board's own port, as the window opens it first.
constexpr int kBoardComPort = 3;
constexpr int kDefaultBaud = 9600;
// How long one turn of the loop waits for a key before it looks at the port.
constexpr int kTurnMs = 10;
// The virtual board's program starts with the command, and what reaches its
// UART before the program has set it up is lost, as on a chip that has just
// been powered: standard input waits until the program has sent its first
// byte, or this long for a program that says nothing first.
constexpr double kVirtualBootMs = 500;

// COM3 is the tty of the board's adapter, as for the window's Terminal tab,
// where the adapters name their ttys (Linux): the one programming opens, and
// none when several are plugged in and none is chosen. Where no adapter
// names a tty (Windows, whose COM numbers are its own; the virtual board,
// which set its port itself) the mapping stays as it is.
void FindBoardPort() {
  // Only the adapters' strings are read: a missing driver is no failure of
  // the monitor, whose port needs none.
  seams::SetErrorBoxHandler([](const std::string&) {});
  const std::vector<usb::AdapterInfo> adapters = usb::ListAdapters();
  WatchErrorBoxes();
  bool ttys = false;
  for (const usb::AdapterInfo& adapter : adapters) ttys = ttys || !adapter.tty.empty();
  if (!ttys) return;
  usb::OpenFailureReason why = usb::OpenFailureReason::kNone;
  const int board = usb::PickAdapter(adapters, usb::AdapterChoiceFromEnvironment(), &why);
  serial::SetBoardComPort(
      kBoardComPort, board < 0 ? std::string() : adapters[static_cast<std::size_t>(board)].tty);
}

// "COMn" with n from 0 to 99; nothing for any other text.
std::optional<int> ComNumber(const std::string& text) {
  if (text.size() < 4 || text.size() > 5 || text.compare(0, 3, "COM") != 0) return std::nullopt;
  int n = 0;
  for (std::size_t i = 3; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

// Why the port did not open, for the reason line.
std::string OpenFailureText(const serial::SerialOpenFailure& failure, const std::string& port) {
  const std::string where =
      port + (failure.path.empty() || failure.path == port ? "" : " (" + failure.path + ")");
  switch (failure.reason) {
    case serial::SerialOpenFailureReason::kNoDevice:
      return failure.path.empty() ? port + " reaches no device (no board's port found)"
                                  : where + ": no such device";
    case serial::SerialOpenFailureReason::kNoPermission:
      return where + ": this user may not open it" +
             (failure.group.empty() ? "" : " (group " + failure.group + ")");
    case serial::SerialOpenFailureReason::kBusy:
      return where + ": another program holds it";
    case serial::SerialOpenFailureReason::kNotTerminal:
      return where + ": not a serial port";
    case serial::SerialOpenFailureReason::kSettings:
      return where + ": it refused the line settings";
    case serial::SerialOpenFailureReason::kNone:
    case serial::SerialOpenFailureReason::kOther:
      break;
  }
  return where + ": cannot be opened";
}

// One receive view's lines as they grow, written out as they are made: a
// line the view starts is a new line on standard output.
class ViewPrinter {
 public:
  // Writes what `lines` gained since the last call.
  void Print(terminal::ReceiveLines& lines) {
    line_ -= lines.TakeDropped();
    std::string text;
    for (; line_ < lines.LastLine(); ++line_, column_ = 0) {
      text.append(lines.Line(line_), column_);
      text += '\n';
    }
    const std::string& current = lines.CurrentLine();
    text.append(current, column_);
    column_ = current.size();
    if (!text.empty()) Console::Write(text);
  }
  bool mid_line() const { return column_ > 0; }

 private:
  int line_ = 0;
  std::size_t column_ = 0;
};

int RunMonitor(const Arguments& args) {
  const bool decimal = args.Has("decimal");
  const std::string port = args.Value("port", "COM" + std::to_string(kBoardComPort));
  const std::string baud_text = args.Value("baud", std::to_string(kDefaultBaud));
  const std::string until = args.Value("until");
  if (!ComNumber(port)) {
    PrintReason("--port needs a COM port, as in --port COM4, not '" + port +
                "' (PELORIN_COMn points COMn at another device)");
    return kExitUsage;
  }
  char* end = nullptr;
  const long baud = std::strtol(baud_text.c_str(), &end, 10);
  if (baud_text.empty() || *end != '\0' || baud <= 0) {
    PrintReason("--baud needs a rate, as in --baud 115200, not '" + baud_text + "'");
    return kExitUsage;
  }
  double timeout_s = -1;
  if (args.Has("timeout")) {
    const std::string text = args.Value("timeout");
    timeout_s = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || timeout_s < 0) {
      PrintReason("--timeout needs seconds, as in --timeout 5, not '" + text + "'");
      return kExitUsage;
    }
  }
  if (args.Has("until") && until.empty()) {
    PrintReason("--until needs a text to wait for");
    return kExitUsage;
  }

  // The board as the window has it: the virtual board runs its program and
  // names its port; a real board's port is its adapter's tty. The adapter's
  // lines are not touched.
  if (const std::string error = board::PrepareBoard(); !error.empty()) {
    PrintReason(error);
    return kExitUsage;
  }
  FindBoardPort();
  const std::string descriptor = port + ":" + std::to_string(baud) + ",N,8,1";
  if (serial::SerialOpen(descriptor) != 1) {
    PrintReason(OpenFailureText(serial::LastSerialOpenFailure(), port));
    serial::SerialClose();
    return kExitFailed;
  }
  // As entering the Terminal tab leaves it: RTS on, nothing from before.
  serial::SerialSetRts(true);
  serial::SerialPurge();

  Console console;
  // The device the port reaches, where the system has it at a path.
  const std::optional<std::string> path = serial::DevicePathFor(port);
  std::error_code no_error;
  const bool at_path = path && *path != port && std::filesystem::exists(*path, no_error);
  Progress::Note("monitor: " + port + (at_path ? " (" + *path + ")" : "") + " at " +
                 std::to_string(baud) + " baud" +
                 (console.keys() ? "; Ctrl+] or Ctrl+C ends it" : ""));

  terminal::ReceiveLines numbers;
  terminal::ReceiveLines text;
  ViewPrinter printer;
  std::string tail;  // the last bytes received, as long as `until`
  const double deadline_ms = timeout_s < 0 ? -1 : serial::ClockNowMs() + timeout_s * 1000;
  std::vector<std::uint8_t> typed;
  std::vector<std::uint8_t> received;
  const bool virtual_board =
      board::BoardChoiceFromEnvironment().kind == board::BoardChoice::Kind::kVirtual;
  const double opened_ms = serial::ClockNowMs();
  bool input_held = virtual_board;
  std::vector<std::uint8_t> held;  // typed while input_held
  int status = until.empty() ? kExitOk : kExitFailed;
  std::string ended_by;
  while (true) {
    typed.clear();
    const bool input = console.Read(typed, kTurnMs);
    bool keyed_end = false;
    for (const std::uint8_t b : typed) {
      if (console.keys() && (b == kCtrlRightBracket || b == kCtrlC)) {
        keyed_end = true;
        ended_by = b == kCtrlC ? "Ctrl+C" : "Ctrl+]";
        break;
      }
      held.push_back(b);
    }
    if (input_held && serial::ClockNowMs() - opened_ms >= kVirtualBootMs) input_held = false;
    if (!input_held) {
      for (const std::uint8_t b : held) serial::SerialWriteByte(b);
      held.clear();
    }
    // Input has ended: the port alone is watched, a turn at a time.
    if (!input) std::this_thread::sleep_for(std::chrono::milliseconds(kTurnMs));
    received.clear();
    serial::SerialTakeReceived(received);
    if (!received.empty()) input_held = false;  // the program is up
    bool found = false;
    for (const std::uint8_t b : received) {
      terminal::ShowReceivedByte(b, numbers, text);
      if (!until.empty() && !found) {
        tail += static_cast<char>(b);
        if (tail.size() > until.size()) tail.erase(0, tail.size() - until.size());
        found = tail == until;
      }
    }
    printer.Print(decimal ? numbers : text);
    if (found) {
      status = kExitOk;
      break;
    }
    if (keyed_end || isp::CaughtStopSignal() != 0) break;
    if (serial::SerialHungUp()) {
      if (console.keys() && printer.mid_line()) Console::Write("\n");
      PrintReason(port + " hung up (the board's adapter was unplugged or its port closed)");
      serial::SerialClose();
      return kExitFailed;
    }
    if (deadline_ms >= 0 && serial::ClockNowMs() >= deadline_ms) {
      ended_by = "timeout";
      break;
    }
  }
  serial::SerialClose();
  if (console.keys() && printer.mid_line()) Console::Write("\n");
  if (status != kExitOk) {
    PrintReason("'" + until + "' did not arrive" +
                (ended_by == "timeout" ? " within " + args.Value("timeout") + " s"
                 : ended_by.empty()    ? ""
                                       : " before " + ended_by));
  }
  return status;
}

constexpr Option kMonitorOptions[] = {
    {"port", 0, "COMn", "the COM port (default COM3, the board's own, as the window's)"},
    {"baud", 0, "N", "the line's rate in baud (default 9600)"},
    {"decimal", 0, nullptr, "each received byte as a decimal number, as the window's decimal view"},
    {"until", 0, "T", "end with status 0 once the text T has arrived (1 if it does not)"},
    {"timeout", 0, "S", "end after S seconds (status 1 with --until)"},
};

}  // namespace

extern const Command kMonitorCommand = {
    .name = "monitor",
    .args = "[--port COMn] [--baud N] [--decimal] [--until T] [--timeout S]",
    .summary =
        "the board's serial port in a terminal or a pipe: standard input goes to the board, what "
        "it sends comes out as the window's Terminal tab shows it",
    .prints =
        "prints the received bytes as text (the control characters as\n"
        "pictures, CR ending a line) or with --decimal as numbers;\n"
        "Ctrl+] or Ctrl+C ends it on a terminal",
    .options = kMonitorOptions,
    .run = RunMonitor,
};

}  // namespace pelorin::cli
