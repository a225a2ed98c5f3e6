#include "app/user_places.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/port_selection.h"
#include "app/user_folders.h"
#include "image/output_file.h"

namespace pelorin::app {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFolder = "pelorin";
constexpr std::size_t kLongestPath = 4096;  // PATH_MAX on Linux

// Within this run the last folder is known even when it could not be saved.
std::string& FolderOfThisRun() {
  static std::string folder;
  return folder;
}

}  // namespace

void ResetUserPlaces() {
  FolderOfThisRun().clear();
}

void MakeSettingsFolder() {
  const char* named = std::getenv("PELORIN_SETTINGS");
  if (named != nullptr && named[0] != '\0') return;
  const std::string path = SettingsPath();
  if (!path.empty()) MakeUserFolders(PathFromUtf8(path).parent_path());
}

std::string DialogStartFolder(const std::string& first_time) {
  std::string folder = FolderOfThisRun();
  if (folder.empty()) {
    // One line, read with a bound: a longer one is no folder and is refused below.
    const std::string head =
        ReadFileHead(Utf8FromPath(LastFolderFile()), kLongestPath + 2).value_or("");
    folder = head.substr(0, head.find_first_of(std::string{'\n', '\0'}));
  }
  std::error_code error;
  if (!folder.empty() && folder.size() <= kLongestPath &&
      fs::is_directory(PathFromUtf8(folder), error)) {
    return folder;
  }
  return first_time;
}

void RememberChosenFolder(const std::string& chosen_file) {
  const std::string folder = Utf8FromPath(PathFromUtf8(chosen_file).parent_path());
  if (folder.empty() || folder.find('\n') != std::string::npos) return;
  FolderOfThisRun() = folder;
  const fs::path file = LastFolderFile();
  if (file.empty() || !MakeUserFolders(file.parent_path())) return;
  std::string ignored;  // a folder not remembered is chosen again next time
  image::WriteFileWhole(file, folder + "\n", &ignored);
}

std::string ExamplesFolder(const std::string& program_dir) {
  const fs::path dir = PathFromUtf8(program_dir);
  // Installed, in a build tree, in the Windows zip's folder.
  for (const fs::path& candidate :
       {dir / ".." / "share" / kFolder / "examples", dir / ".." / "examples", dir / "examples"}) {
    std::error_code error;
    if (fs::is_directory(candidate, error)) {
      return Utf8FromPath(fs::weakly_canonical(candidate, error));
    }
  }
  return "";
}

}  // namespace pelorin::app
