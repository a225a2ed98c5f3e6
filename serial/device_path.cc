#include "serial/device_path.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "serial/descriptor.h"

namespace pelorin::serial {
namespace {

// More digits than any COM number the descriptors can carry.
constexpr std::size_t kMostPortDigits = 6;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

struct BoardPort {
  std::mutex mutex;
  long number = -1;  // none
  std::string path;
};

// Never destroyed: a board may let go of its port while the process exits.
BoardPort& TheBoardPort() {
  static BoardPort* port = new BoardPort;
  return *port;
}

struct BoardPortCopy {
  long number = -1;
  std::string path;
};

BoardPortCopy CurrentBoardPort() {
  BoardPort& port = TheBoardPort();
  std::lock_guard<std::mutex> lock(port.mutex);
  return {port.number, port.path};
}

constexpr std::string_view kUsbSerialPrefix = "/dev/ttyUSB";

// The USB serial port that COM`number` means when no variable names one:
// /dev/ttyUSB<number-1>; with a board whose own port is /dev/ttyUSBk at
// COM`board.number`, the other numbers count the other ports, from COM1 up,
// leaving out the board's number and the board's port.
std::string UsbSerialPath(long number, const BoardPortCopy& board) {
  long slot = number - 1;
  const std::string_view board_path = board.path;
  if (board.number >= 1 && board_path.starts_with(kUsbSerialPrefix)) {
    const std::string digits(board_path.substr(kUsbSerialPrefix.size()));
    char* end = nullptr;
    const long board_k = std::strtol(digits.c_str(), &end, 10);
    if (!digits.empty() && *end == '\0') {
      if (number > board.number) --slot;
      if (slot >= board_k) ++slot;
    }
  }
  return std::string(kUsbSerialPrefix) + std::to_string(slot);
}

}  // namespace

std::optional<std::string> DevicePathFor(std::string_view device_name,
                                         const EnvironmentLookup& lookup) {
  std::string_view name = device_name;
  if (name.starts_with(kDeviceNamespacePrefix)) name.remove_prefix(kDeviceNamespacePrefix.size());
  // Device names are not case-sensitive on the port's home platform: "com3" is COM3.
  if (name.size() < 4 || (name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' ||
      (name[2] | 0x20) != 'm') {
    return std::nullopt;
  }
  std::string_view digits = name.substr(3);
  if (digits.size() > kMostPortDigits) return std::nullopt;
  for (char c : digits) {
    if (!IsDigit(c)) return std::nullopt;
  }
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;

  const std::string variable = "PELORIN_COM" + std::string(digits);
  if (const char* path = lookup(variable.c_str()); path != nullptr && *path != '\0') {
    return std::string(path);
  }
  const long number = std::strtol(std::string(digits).c_str(), nullptr, 10);
  const BoardPortCopy board = CurrentBoardPort();
  if (board.number == number) {
    if (board.path.empty()) return std::nullopt;
    return board.path;
  }
  if (number == 0) return std::nullopt;
  return UsbSerialPath(number, board);
}

std::optional<std::string> DevicePathFor(std::string_view device_name) {
  return DevicePathFor(device_name, [](const char* name) { return std::getenv(name); });
}

void SetBoardComPort(int number, std::string path) {
  BoardPort& port = TheBoardPort();
  std::lock_guard<std::mutex> lock(port.mutex);
  port.number = number;
  port.path = std::move(path);
}

void ClearBoardComPort(const std::string& path) {
  BoardPort& port = TheBoardPort();
  std::lock_guard<std::mutex> lock(port.mutex);
  if (port.path != path) return;
  port.number = -1;
  port.path.clear();
}

void ResetBoardComPort() {
  BoardPort& port = TheBoardPort();
  std::lock_guard<std::mutex> lock(port.mutex);
  port.number = -1;
  port.path.clear();
}

}  // namespace pelorin::serial
