// The user's folders by the XDG base directory conventions, on POSIX calls.
#include "app/user_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "app/port_selection.h"
#include "app/user_places.h"

namespace pelorin::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolder = "pelorin";
constexpr const char* kLastFolderFile = "last-folder";

bool IsAbsolute(const char* path) {
  return path != nullptr && path[0] == '/';
}

// $XDG_`kind`_HOME when absolute, else $HOME/`fallback`; empty when neither.
fs::path BaseDir(const char* xdg_home, const char* home, const char* fallback) {
  // A relative XDG value counts as unset; HOME is taken whenever it is not empty.
  if (IsAbsolute(xdg_home)) return xdg_home;
  if (home != nullptr && home[0] != '\0') return fs::path(home) / fallback;
  return {};
}

}  // namespace

std::string SettingsPathFor(const char* pelorin_settings, const char* xdg_config_home,
                            const char* home) {
  // This variable names the file itself, not a folder, and is used as it stands.
  if (pelorin_settings != nullptr && pelorin_settings[0] != '\0') return pelorin_settings;
  const fs::path config = BaseDir(xdg_config_home, home, ".config");
  // Without this check the path would turn relative, pelorin/Pelorin.ini under the working
  // directory. With only HOME=/home/user set, the result is
  // /home/user/.config/pelorin/Pelorin.ini.
  if (config.empty()) return "";
  return (config / kFolder / SettingsFile).string();
}

std::string SettingsPath() {
  return SettingsPathFor(std::getenv("PELORIN_SETTINGS"), std::getenv("XDG_CONFIG_HOME"),
                         std::getenv("HOME"));
}

fs::path LastFolderFile() {
  const fs::path state =
      BaseDir(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"), ".local/state");
  return state.empty() ? fs::path() : state / kFolder / kLastFolderFile;
}

bool MakeUserFolders(const fs::path& dir) {
  std::error_code error;
  if (fs::is_directory(dir, error)) return true;
  // Parents are made first; the root is its own parent, which ends the recursion there.
  if (dir.has_parent_path() && dir.parent_path() != dir && !MakeUserFolders(dir.parent_path())) {
    return false;
  }
  // Another process may make the folder between the check and mkdir, so a failed mkdir still
  // counts as success when the folder is there.
  return ::mkdir(dir.c_str(), 0700) == 0 || fs::is_directory(dir, error);
}

std::optional<std::string> ReadFileHead(const std::string& path, std::size_t most) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status = {};
  std::string text(most, '\0');
  ssize_t n = -1;
  // The check is on the open descriptor, so it concerns the very file that is read. Anything but a
  // regular file leaves n at -1 and gives nothing, while an empty file gives an empty string.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    do {
      n = ::read(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
  }
  ::close(fd);
  if (n < 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  return text;
}

bool ComNumbersAreTheSystems() {
  return false;
}

// POSIX paths are plain bytes, so no conversion is needed either way.
fs::path PathFromUtf8(const std::string& path) {
  return fs::path(path);
}

std::string Utf8FromPath(const fs::path& path) {
  return path.string();
}

}  // namespace pelorin::app
