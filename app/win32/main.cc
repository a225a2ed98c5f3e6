// pelorin.exe: the window on the Win32 controls.
#include <windows.h>

#include <commctrl.h>

#include <string>

#include "app/win32/seams.h"
#include "app/win32/wide_text.h"
#include "app/win32/window.h"
#include "board/board_choice.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  INITCOMMONCONTROLSEX controls = {sizeof controls,
                                   ICC_TAB_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  const std::string board_error = pelorin::board::PrepareBoard();
  if (!board_error.empty()) {
    ::MessageBoxW(nullptr, pelorin::app::win32::Wide(board_error).c_str(), L"Fehler",
                  MB_OK | MB_ICONERROR);
    return 2;
  }
  pelorin::app::win32::Window Form1(instance);
  pelorin::app::win32::BindWin32Seams(Form1);
  Form1.Show(show_command);
  const int status = Form1.Run();
  pelorin::app::win32::UnbindWin32Seams();
  return status;
}
