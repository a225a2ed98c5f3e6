// What the window says beyond its fixed texts about the board's
// adapter and the COM ports: the reason under a failed adapter open's error
// box, which device each COM menu item reaches, and why the chosen port did
// not open. Pure text over the adapter list (usb/adapter_list.h) and the
// serial module's last failure; it opens nothing. The window shows them in
// the menu's item tips and on standard error, leaving the captions and the
// boxes' own texts as they are.
#ifndef PELORIN_APP_PORT_NOTES_H_
#define PELORIN_APP_PORT_NOTES_H_

#include <string>
#include <vector>

#include "serial/serial_port.h"
#include "usb/adapter_list.h"

namespace pelorin::app {

// The COM number of the board's own port: the number a first start opens.
inline constexpr int kBoardComPort = 3;

// The line under the error box whose text is `box_text`: the reason of
// `failure` (usb::OpenFailureText, as a sentence) for the box of a failed
// FT_Open, else empty.
std::string AdapterOpenNote(const std::string& box_text, const usb::OpenFailure& failure);

// COM`port`'s device for its menu item: "/dev/ttyUSB0: FTDI FT232R USB UART,
// serial PL4R7N01, the board's port"; "no device" when nothing is there.
// `exists` says whether anything is at `path`.
std::string PortDescription(int port, const std::optional<std::string>& path, bool exists,
                            const std::vector<usb::AdapterInfo>& adapters,
                            const std::optional<usb::AdapterInfo>& board);

// Why a port did not open, on one line: "COM4 (/dev/ttyUSB3): no such device".
// A port this user may not open names a group to join only where the
// device's group may read and write it and is not the superuser's; else the
// udev rule, whose uaccess tag gives the user at the machine access.
std::string PortFailureText(const serial::SerialOpenFailure& failure);

// A tip's text broken at blanks into lines of at most `columns` characters
// (a longer word stands on a line of its own); its own line breaks stay.
inline constexpr std::size_t kTipColumns = 72;
std::string WrappedTip(const std::string& text, std::size_t columns = kTipColumns);

}  // namespace pelorin::app

#endif  // PELORIN_APP_PORT_NOTES_H_
