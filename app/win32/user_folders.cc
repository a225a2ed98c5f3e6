// The user's folders on Windows: the settings in %APPDATA%\Pelorin, the
// window's state in %LOCALAPPDATA%\Pelorin; file names through the wide calls.
#include "app/user_folders.h"

#include <windows.h>

#include <string>
#include <system_error>

#include "app/port_selection.h"
#include "app/user_places.h"
#include "app/win32/wide_text.h"

namespace pelorin::app {

namespace fs = std::filesystem;
using win32::Utf8;
using win32::Wide;

namespace {

constexpr const wchar_t* kFolder = L"Pelorin";
constexpr const wchar_t* kLastFolderFile = L"last-folder";

// The environment variable `name` as a path; empty when it is not set.
fs::path FolderFromEnvironment(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  if (value == nullptr || value[0] == L'\0') return {};
  return fs::path(std::wstring(value));
}

}  // namespace

// On Windows the second place is %APPDATA%; there is no third.
std::string SettingsPathFor(const char* pelorin_settings, const char* app_data, const char*) {
  // An empty string counts as unset here and for app_data, because SettingsPath passes "" for a
  // variable that is missing. A named settings file is returned as it stands, with no folder or
  // file name added.
  if (pelorin_settings != nullptr && pelorin_settings[0] != '\0') return pelorin_settings;
  if (app_data == nullptr || app_data[0] == '\0') return "";
  return Utf8FromPath(PathFromUtf8(app_data) / kFolder / SettingsFile);
}

std::string SettingsPath() {
  const wchar_t* named = ::_wgetenv(L"PELORIN_SETTINGS");
  // Both variables are read as wide text and turned into UTF-8, so names outside the system's code
  // page survive.
  const std::string settings = named != nullptr ? Utf8(named) : "";
  const std::string app_data = Utf8FromPath(FolderFromEnvironment(L"APPDATA"));
  return SettingsPathFor(settings.c_str(), app_data.c_str(), nullptr);
}

fs::path LastFolderFile() {
  const fs::path state = FolderFromEnvironment(L"LOCALAPPDATA");
  // Without the check for empty, the result would be the relative path Pelorin\last-folder, which
  // depends on the current directory.
  return state.empty() ? fs::path() : state / kFolder / kLastFolderFile;
}

bool MakeUserFolders(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  // The answer comes from this check, since create_directories also returns false when the folder
  // already stood. The error code overloads report failure without throwing.
  return fs::is_directory(dir, error);
}

std::optional<std::string> ReadFileHead(const std::string& path, std::size_t most) {
  const HANDLE file =
      ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> head;
  // Pipes and devices such as CON can be opened by name too, and reading them could block; they
  // yield nullopt.
  if (::GetFileType(file) == FILE_TYPE_DISK) {
    std::string text(most, '\0');
    DWORD n = 0;
    if (::ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &n, nullptr)) {
      // A file shorter than `most` gives just its own bytes: 10 bytes read with `most` at 4096
      // leave a string of 10. An empty file gives an empty string, not nullopt.
      text.resize(n);
      head = std::move(text);
    }
  }
  ::CloseHandle(file);
  return head;
}

bool ComNumbersAreTheSystems() {
  return true;
}

fs::path PathFromUtf8(const std::string& path) {
  return fs::path(Wide(path));
}

std::string Utf8FromPath(const fs::path& path) {
  return Utf8(path.wstring());
}

}  // namespace pelorin::app
