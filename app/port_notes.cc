#include "app/port_notes.h"

#include <cstring>

namespace pelorin::app {

std::string AdapterOpenNote(const std::string& box_text, const usb::OpenFailure& failure) {
  if (!box_text.starts_with("FT_Open ")) return "";
  std::string note = usb::OpenFailureText(failure);
  // A sentence of its own under the box's text.
  if (!note.empty() && note[0] >= 'a' && note[0] <= 'z')
    note[0] = static_cast<char>(note[0] - 'a' + 'A');
  return note;
}

std::string PortDescription(int port, const std::optional<std::string>& path, bool exists,
                            const std::vector<usb::AdapterInfo>& adapters,
                            const std::optional<usb::AdapterInfo>& board) {
  if (!path) {
    if (port == kBoardComPort && board) {
      return "no device: the board's adapter (" + usb::AdapterChoiceText(*board) +
             ") has no serial port";
    }
    if (port == kBoardComPort && adapters.size() > 1) {
      return "no device: " + std::to_string(adapters.size()) +
             " FTDI adapters are plugged in and none is chosen as the board's: set " +
             usb::kAdapterVariable + " (pelorin-cli adapters lists them)";
    }
    return "no device";
  }
  if (!exists) return *path + ": no device";
  std::string text = *path;
  for (const usb::AdapterInfo& adapter : adapters) {
    if (adapter.tty != *path) continue;
    std::string what = adapter.manufacturer;
    if (!adapter.description.empty()) what += (what.empty() ? "" : " ") + adapter.description;
    text += ": " + (what.empty() ? std::string("USB adapter") : what);
    if (!adapter.serial.empty()) text += ", serial " + adapter.serial;
    if (board && board->bus == adapter.bus && board->address == adapter.address) {
      text += ", the board's port";
    }
    break;
  }
  return text;
}

std::string PortFailureText(const serial::SerialOpenFailure& failure) {
  using Reason = serial::SerialOpenFailureReason;
  std::string text = failure.device_name;
  if (!failure.path.empty()) text += " (" + failure.path + ")";
  switch (failure.reason) {
    case Reason::kNone:
      return "";
    case Reason::kNoDevice:
      return text + ": no such device";
    case Reason::kNoPermission: {
      // The udev rule gives the user at the machine access (uaccess); a
      // group helps only where the device lets its group read and write,
      // and the superuser's group is none to join.
      const std::string rule = std::string("install the udev rule ") + usb::kUdevRuleName +
                               " (its uaccess tag gives the user at the machine access to the "
                               "board's adapter and port) and plug the board in again";
      if (!failure.group.empty() && failure.group_may_read_write && !failure.group_is_root) {
        return text + ": permission denied: join the group " + failure.group +
               " (sudo usermod -aG " + failure.group +
               " $USER, then log in again), or for the board's port " + rule;
      }
      return text + ": permission denied, and no group gives access to it: for the board's port " +
             rule + "; for another port, add a udev rule of your own";
    }
    case Reason::kBusy:
      return text + ": held by another program: end it, or choose another port";
    case Reason::kNotTerminal:
      return text + ": not a serial port";
    case Reason::kSettings:
      return text + ": it does not take the line settings 9600,N,8,1";
    case Reason::kOther:
      return text + ": " + std::strerror(failure.error_number);
  }
  return "";
}

std::string WrappedTip(const std::string& text, std::size_t columns) {
  std::string wrapped;
  std::size_t line_start = 0;  // in `wrapped`
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '\n') {
      wrapped += '\n';
      line_start = wrapped.size();
      ++at;
      continue;
    }
    // The next word with the blanks before it.
    std::size_t end = at;
    while (end < text.size() && text[end] == ' ') ++end;
    while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
    const std::string piece = text.substr(at, end - at);
    const bool starts_line = wrapped.size() == line_start;
    if (!starts_line && wrapped.size() - line_start + piece.size() > columns) {
      wrapped += '\n';
      line_start = wrapped.size();
      wrapped += piece.substr(piece.find_first_not_of(' '));
    } else {
      wrapped += piece;
    }
    at = end;
  }
  return wrapped;
}

}  // namespace pelorin::app
