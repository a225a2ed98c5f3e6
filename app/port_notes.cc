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
      std::string group = failure.group.empty() ? "its group" : "the group " + failure.group;
      return text + ": permission denied: join " + group + " (sudo usermod -aG " +
             (failure.group.empty() ? "GROUP" : failure.group) +
             " $USER, then log in again), or for the board's port install the udev rule " +
             usb::kUdevRuleName + " and plug the board in again";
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

}  // namespace pelorin::app
