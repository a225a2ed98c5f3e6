// The chosen COM port and the settings file that remembers it.
//
// Owns SelectedPort (0: none, 1 to 9: COM1 to COM9) and the settings file
// "Pelorin.ini" (where it lives: app/user_places.h). Opens the chosen port for the
// terminal and marks its menu item through a callback; the serial module
// owns the port itself. Called by the main window only.
#ifndef PELORIN_APP_PORT_SELECTION_H_
#define PELORIN_APP_PORT_SELECTION_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "usb/adapter_list.h"

namespace pelorin::app {

extern int SelectedPort;
extern const char* const SettingsFile;  // "Pelorin.ini"

inline constexpr int kDefaultPort = 3;
inline constexpr int kMenuPorts = 9;

// SelectedPort := 3, or the fourth character of the file's first line when
// the file can be opened (0 when that is not a digit). Anything but a
// regular file counts as a file that cannot be opened.
void ReadSettingsFile();
// "COM", SelectedPort, CR LF; silently skipped when the file cannot be made
// or is no regular file.
void WriteSettingsFile();

// Sets the check mark of menu item `port` (1 to 9).
using PortMarkSetter = std::function<void(int port, bool checked)>;
void BindPortMarks(PortMarkSetter setter);

// Told of each open by OpenSelectedPort that failed for port 1 to 9: its
// number and the reason's line (app/port_notes.h).
using PortFailureReporter = std::function<void(int port, const std::string& reason)>;
void BindPortFailures(PortFailureReporter reporter);

// The adapters the installed backend lists and, among them, the board's
// (the one programming opens), as the last RefreshBoardPort found them.
struct BoardAdapters {
  std::vector<usb::AdapterInfo> adapters{};
  std::optional<usb::AdapterInfo> board{};
};
// Lists the adapters again and makes COM3 the tty of the board's adapter
// (none when it has no tty, or when several adapters are listed and none is
// chosen); a backend that lists no adapter (the virtual board's) leaves the
// COM mapping alone, and so does Windows, whose COM numbers are its own.
BoardAdapters RefreshBoardPort();

// SelectedPort back to 0, the marks and failures unbound and the board's
// port forgotten, as at start.
void ResetPortSelection();

// Closes the port, clears every mark, finds the board's port
// (RefreshBoardPort), opens COM<SelectedPort> at 9600 8N1 with 300 ms
// timeouts and RTS on; marks it and returns 1 when it opened, else reports
// why (BindPortFailures).
int OpenSelectedPort();

// The "COM" menu: choose port n (1 to 9); a port that fails clears the choice.
void ChoosePort(int n);

}  // namespace pelorin::app

#endif  // PELORIN_APP_PORT_SELECTION_H_
