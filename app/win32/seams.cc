#include "app/win32/seams.h"

#include <windows.h>

#include <commdlg.h>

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

}  // namespace

void BindWin32Seams(Window& window) {
  const HWND owner = window.handle();
  seams::SetErrorBoxHandler([owner](const std::string& text) {
    ::MessageBoxW(owner, Wide(text).c_str(), L"Fehler", MB_OK | MB_ICONERROR);
  });
  seams::SetEventsHandler([&window] { window.ProcessPendingMessages(); });
  seams::SetFileChoiceHandler(
      [owner](const std::string& pattern) { return ChooseFile(owner, pattern); });
}

void UnbindWin32Seams() {
  seams::SetFileChoiceHandler(nullptr);
  seams::SetEventsHandler(nullptr);
  seams::SetErrorBoxHandler(nullptr);
}

}  // namespace pelorin::app::win32
