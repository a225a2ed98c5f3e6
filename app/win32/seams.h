// The window's side of the core's seams on Win32: the error box a modal
// MessageBoxW with the caption "Fehler" and the error icon, centred on the
// work area of the screen; a release's failure after a command's box on
// standard error and OutputDebugStringW (one box per failure); the pending
// events the window's waiting messages, the file choice GetOpenFileNameW
// preset to the caller's pattern, with the filters "Intel HEX (*.hex)" and
// "All files (*.*)", starting in the folder a file was last chosen from
// (remembered in %LOCALAPPDATA%\Pelorin), or the examples' folder beside
// the program the first time.
#ifndef PELORIN_APP_WIN32_SEAMS_H_
#define PELORIN_APP_WIN32_SEAMS_H_

#include "app/win32/window.h"

namespace pelorin::app::win32 {

void BindWin32Seams(Window& window);
void UnbindWin32Seams();

}  // namespace pelorin::app::win32

#endif  // PELORIN_APP_WIN32_SEAMS_H_
