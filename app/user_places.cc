#include "app/user_places.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/port_selection.h"
#include "image/output_file.h"

namespace pelorin::app {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFolder = "pelorin";
constexpr const char* kLastFolderFile = "last-folder";
constexpr std::size_t kLongestPath = 4096;  // PATH_MAX on Linux

bool IsAbsolute(const char* path) {
  return path != nullptr && path[0] == '/';
}

// $XDG_`kind`_HOME when absolute, else $HOME/`fallback`; empty when neither.
fs::path BaseDir(const char* xdg_home, const char* home, const char* fallback) {
  if (IsAbsolute(xdg_home)) return xdg_home;
  if (home != nullptr && home[0] != '\0') return fs::path(home) / fallback;
  return {};
}

// Creates `dir` and its missing parents with mode 0700; false on failure.
bool MakeFolders(const fs::path& dir) {
  std::error_code error;
  if (fs::is_directory(dir, error)) return true;
  if (dir.has_parent_path() && dir.parent_path() != dir && !MakeFolders(dir.parent_path())) {
    return false;
  }
  return ::mkdir(dir.c_str(), 0700) == 0 || fs::is_directory(dir, error);
}

fs::path LastFolderFile() {
  const fs::path state =
      BaseDir(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"), ".local/state");
  return state.empty() ? fs::path() : state / kFolder / kLastFolderFile;
}

// Within this run the last folder is known even when it could not be saved.
std::string& FolderOfThisRun() {
  static std::string folder;
  return folder;
}

}  // namespace

void ResetUserPlaces() {
  FolderOfThisRun().clear();
}

std::string SettingsPathFor(const char* pelorin_settings, const char* xdg_config_home,
                            const char* home) {
  if (pelorin_settings != nullptr && pelorin_settings[0] != '\0') return pelorin_settings;
  const fs::path config = BaseDir(xdg_config_home, home, ".config");
  if (config.empty()) return "";
  return (config / kFolder / SettingsFile).string();
}

std::string SettingsPath() {
  return SettingsPathFor(std::getenv("PELORIN_SETTINGS"), std::getenv("XDG_CONFIG_HOME"),
                         std::getenv("HOME"));
}

void MakeSettingsFolder() {
  const char* named = std::getenv("PELORIN_SETTINGS");
  if (named != nullptr && named[0] != '\0') return;
  const std::string path = SettingsPath();
  if (!path.empty()) MakeFolders(fs::path(path).parent_path());
}

std::string DialogStartFolder(const std::string& first_time) {
  std::string folder = FolderOfThisRun();
  if (folder.empty()) {
    // One line, read with a bound: a longer one is no folder and is refused below.
    std::ifstream saved(LastFolderFile());
    std::string line(kLongestPath + 1, '\0');
    saved.getline(line.data(), static_cast<std::streamsize>(line.size() + 1));
    folder = line.c_str();
  }
  std::error_code error;
  if (!folder.empty() && folder.size() <= kLongestPath && fs::is_directory(folder, error)) {
    return folder;
  }
  return first_time;
}

void RememberChosenFolder(const std::string& chosen_file) {
  const std::string folder = fs::path(chosen_file).parent_path().string();
  if (folder.empty() || folder.find('\n') != std::string::npos) return;
  FolderOfThisRun() = folder;
  const fs::path file = LastFolderFile();
  if (file.empty() || !MakeFolders(file.parent_path())) return;
  std::string ignored;  // a folder not remembered is chosen again next time
  image::WriteFileWhole(file, folder + "\n", &ignored);
}

std::string ExamplesFolder(const std::string& program_dir) {
  const fs::path dir(program_dir);
  for (const fs::path& candidate :
       {dir / ".." / "share" / kFolder / "examples", dir / ".." / "examples"}) {
    std::error_code error;
    if (fs::is_directory(candidate, error)) return fs::weakly_canonical(candidate, error).string();
  }
  return "";
}

}  // namespace pelorin::app
