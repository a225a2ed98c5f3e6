#include "app/port_selection.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "app/port_notes.h"
#include "app/user_folders.h"
#include "app/user_places.h"
#include "image/output_file.h"
#include "serial/device_path.h"
#include "serial/serial_port.h"
#include "usb/backend.h"

namespace pelorin::app {

int SelectedPort = 0;
const char* const SettingsFile = "Pelorin.ini";

namespace {

constexpr char kEndOfFile = 26;
constexpr int kPortTimeoutMs = 300;
// Only the first line's fourth character counts; no more than this is read.
constexpr std::size_t kSettingsReadBytes = 256;

PortMarkSetter marks;
PortFailureReporter failures;
// The board port this module set (serial::SetBoardComPort), if any.
std::optional<std::string> board_port_set;

void SetMark(int port, bool checked) {
  if (marks) marks(port, checked);
}

// The first line of the regular file at `path`: up to the first carriage
// return, end-of-file character or the end, and at most kSettingsReadBytes.
// Nothing when it is no regular file or cannot be opened or read.
std::optional<std::string> ReadFirstLine(const std::string& path) {
  const std::optional<std::string> head = ReadFileHead(path, kSettingsReadBytes);
  if (!head) return std::nullopt;
  return head->substr(0, head->find_first_of(std::string{'\r', kEndOfFile}));
}

}  // namespace

void ResetPortSelection() {
  SelectedPort = 0;
  marks = {};
  failures = {};
  if (board_port_set) serial::ClearBoardComPort(*board_port_set);
  board_port_set.reset();
}

void BindPortFailures(PortFailureReporter reporter) {
  failures = std::move(reporter);
}

BoardAdapters RefreshBoardPort() {
  BoardAdapters found{.adapters = usb::ListAdapters()};
  if (ComNumbersAreTheSystems()) return found;  // COM3 is the system's COM3
  if (found.adapters.empty() && !board_port_set) return found;
  usb::OpenFailureReason why = usb::OpenFailureReason::kNone;
  const int board = usb::PickAdapter(found.adapters, usb::AdapterChoiceFromEnvironment(), &why);
  if (board_port_set) serial::ClearBoardComPort(*board_port_set);
  if (board < 0) {
    // Adapters, but none is the board's: COM3 reaches nothing rather than
    // some other port.
    board_port_set = std::string();
    serial::SetBoardComPort(kBoardComPort, "");
    return found;
  }
  found.board = found.adapters[static_cast<std::size_t>(board)];
  board_port_set = found.board->tty;
  serial::SetBoardComPort(kBoardComPort, found.board->tty);
  return found;
}

void ReadSettingsFile() {
  SelectedPort = kDefaultPort;
  const std::optional<std::string> first_line = ReadFirstLine(SettingsPath());
  if (!first_line) return;
  const std::string& line = *first_line;
  const char digit = line.size() >= 4 ? line[3] : '\0';
  SelectedPort = digit >= '0' && digit <= '9' ? digit - '0' : 0;
}

void WriteSettingsFile() {
  MakeSettingsFolder();
  // Through the one file writer: whole or not at all, a FIFO, a device or a
  // link in its place refused (it must not hold the window's close up).
  const std::string line = "COM" + std::to_string(SelectedPort) + "\r\n";
  std::string ignored;  // a settings file that cannot be written is skipped without a word
  image::WriteFileWhole(PathFromUtf8(SettingsPath()), line, &ignored);
}

void BindPortMarks(PortMarkSetter setter) {
  marks = std::move(setter);
}

int OpenSelectedPort() {
  serial::SerialClose();
  for (int port = 1; port <= kMenuPorts; ++port) SetMark(port, false);
  int result = 0;
  if (SelectedPort >= 1 && SelectedPort <= kMenuPorts) {
    const BoardAdapters found = RefreshBoardPort();
    const std::string descriptor = "COM" + std::to_string(SelectedPort) + ":9600,N,8,1";
    result = serial::SerialOpen(descriptor.c_str());
    if (result == 1) SetMark(SelectedPort, true);
    if (result != 1 && failures) {
      const serial::SerialOpenFailure failure = serial::LastSerialOpenFailure();
      std::string reason = PortFailureText(failure);
      // The board's port maps to nothing: the adapter list says why.
      if (SelectedPort == kBoardComPort && failure.path.empty() &&
          (found.board || found.adapters.size() > 1)) {
        reason = failure.device_name + ": " +
                 PortDescription(kBoardComPort, std::nullopt, false, found.adapters, found.board);
      }
      failures(SelectedPort, reason);
    }
  }
  serial::SerialSetTimeouts(kPortTimeoutMs);
  serial::SerialSetRts(true);
  return result;
}

void ChoosePort(int n) {
  SelectedPort = n;
  if (OpenSelectedPort() == 0) SelectedPort = 0;
}

}  // namespace pelorin::app
