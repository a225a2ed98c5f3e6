// The platform's side of the user's places (posix/user_folders.cc by the XDG
// base directory conventions, win32/user_folders.cc in %APPDATA% and
// %LOCALAPPDATA%): where the settings file and the window's state live, how a
// folder for them is made, and how the settings file's head is read. Only
// platform calls; the rules both platforms share are user_places' and
// port_selection's.
#ifndef PELORIN_APP_USER_FOLDERS_H_
#define PELORIN_APP_USER_FOLDERS_H_

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace pelorin::app {

// The file that remembers the dialog's last folder ("" when there is no
// place for it).
std::filesystem::path LastFolderFile();

// Creates `dir` and its missing parents, for the user alone; false on
// failure.
bool MakeUserFolders(const std::filesystem::path& dir);

// Up to `most` bytes from the start of the regular file at `path` (UTF-8).
// Nothing when it is no regular file or cannot be opened or read: a FIFO or
// a device in its place must not hold the window's start up.
std::optional<std::string> ReadFileHead(const std::string& path, std::size_t most);

// Whether the COM numbers are the system's own (Windows): then the board's
// adapter is never mapped to COM3, and "COMn" is the system's COMn.
bool ComNumbersAreTheSystems();

// A UTF-8 path as a path of the platform's file calls.
std::filesystem::path PathFromUtf8(const std::string& path);
// A path as UTF-8.
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace pelorin::app

#endif  // PELORIN_APP_USER_FOLDERS_H_
