#include "app/win32/seams.h"

#include <windows.h>

#include <commdlg.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/user_folders.h"
#include "app/user_places.h"
#include "app/win32/wide_text.h"
#include "seams/error_box.h"
#include "seams/events.h"
#include "seams/file_choice.h"

namespace pelorin::app::win32 {
namespace {

// The folder pelorin.exe lies in, as UTF-8.
std::string ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return Utf8FromPath(std::filesystem::path(path).parent_path());
}

// The file dialog preset to `pattern`, in the folder a file was last chosen
// from, or the examples' folder beside the program the first time.
std::optional<std::string> ChooseFile(HWND owner, const std::string& pattern) {
  std::wstring file = Wide(pattern);
  file.resize(32768, L'\0');
  const std::wstring start = Wide(DialogStartFolder(ExamplesFolder(ProgramFolder())));
  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = L"Intel HEX (*.hex)\0*.hex\0All files (*.*)\0*.*\0";
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrInitialDir = start.empty() ? nullptr : start.c_str();
  dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!::GetOpenFileNameW(&dialog)) return std::nullopt;
  const std::string chosen = Utf8(file.c_str());
  RememberChosenFolder(chosen);
  return chosen;
}

// MessageBoxW places its box over the owner; the error box belongs in the
// middle of the screen's work area. A hook on this thread's window
// activations moves the box as it is activated (before it is drawn), then
// unhooks itself: only the first activation is the box's.
thread_local HHOOK error_box_hook = nullptr;

LRESULT CALLBACK CentreErrorBox(int code, WPARAM w, LPARAM l) {
  const HHOOK hook = error_box_hook;
  if (code == HCBT_ACTIVATE) {
    ::UnhookWindowsHookEx(hook);
    error_box_hook = nullptr;
    const HWND box = reinterpret_cast<HWND>(w);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    RECT place = {};
    if (::GetMonitorInfoW(::MonitorFromWindow(box, MONITOR_DEFAULTTOPRIMARY), &monitor) &&
        ::GetWindowRect(box, &place)) {
      const RECT& work = monitor.rcWork;
      const int width = place.right - place.left;
      const int height = place.bottom - place.top;
      ::SetWindowPos(box, nullptr, (work.left + work.right - width) / 2,
                     (work.top + work.bottom - height) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return ::CallNextHookEx(nullptr, code, w, l);
  }
  return ::CallNextHookEx(hook, code, w, l);
}

void ShowErrorBox(HWND owner, const std::string& text) {
  error_box_hook = ::SetWindowsHookExW(WH_CBT, CentreErrorBox, nullptr, ::GetCurrentThreadId());
  ::MessageBoxW(owner, Wide(text).c_str(), L"Fehler", MB_OK | MB_ICONERROR);
  if (error_box_hook != nullptr) {  // the box never became active
    ::UnhookWindowsHookEx(error_box_hook);
    error_box_hook = nullptr;
  }
}

}  // namespace

void BindWin32Seams(Window& window) {
  const HWND owner = window.handle();
  seams::SetErrorBoxHandler([owner](const std::string& text) { ShowErrorBox(owner, text); });
  // One box per failure: the release's own failure after the first box goes
  // to standard error (seen when the program's output is redirected) and to
  // the debugger's output, a GUI program having no console.
  seams::SetFollowingFailureHandler([](const std::string& text) {
    const std::string line = "pelorin: the board could not be released after that failure: " + text;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    ::OutputDebugStringW(Wide(line + "\n").c_str());
  });
  seams::SetEventsHandler([&window] { window.ProcessPendingMessages(); });
  seams::SetFileChoiceHandler(
      [owner](const std::string& pattern) { return ChooseFile(owner, pattern); });
}

void UnbindWin32Seams() {
  seams::SetFileChoiceHandler(nullptr);
  seams::SetEventsHandler(nullptr);
  seams::SetFollowingFailureHandler(nullptr);
  seams::SetErrorBoxHandler(nullptr);
}

}  // namespace pelorin::app::win32
