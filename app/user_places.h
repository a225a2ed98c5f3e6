// Where the window keeps what it remembers for the user, by the XDG base
// directory conventions (on Windows in %APPDATA%\Pelorin and
// %LOCALAPPDATA%\Pelorin: win32/user_folders.cc), and where it finds the
// example programs.
//
// Owns the rules for three places: the settings file "Pelorin.ini" (its
// content is port_selection's), the folder the file dialog last chose a file
// from, and the installed examples' folder. The path rules read only the
// environment; MakeSettingsFolder and RememberChosenFolder write, and fail
// silently as the settings file's writing does. No Qt here.
#ifndef PELORIN_APP_USER_PLACES_H_
#define PELORIN_APP_USER_PLACES_H_

#include <string>

namespace pelorin::app {

// The settings file for these variables (null when unset): `pelorin_settings`
// when it is not empty; else $XDG_CONFIG_HOME/pelorin/Pelorin.ini when that
// is an absolute path (a relative one is ignored, as the XDG rules say); else
// $HOME/.config/pelorin/Pelorin.ini; "" when there is no such place. On
// Windows the second is %APPDATA% (Pelorin\Pelorin.ini below it) and there is
// no third.
std::string SettingsPathFor(const char* pelorin_settings, const char* xdg_config_home,
                            const char* home);
// The same from PELORIN_SETTINGS, XDG_CONFIG_HOME and HOME.
std::string SettingsPath();

// Before the settings file is written: creates its folder (and a missing
// config home above it) with mode 0700. A file named by PELORIN_SETTINGS is
// taken as given: no folder is made for it.
void MakeSettingsFolder();

// The folder the file dialog starts in: the one a file was last chosen from
// (remembered in $XDG_STATE_HOME/pelorin/last-folder, else under
// ~/.local/state) while it still exists, else `first_time`.
std::string DialogStartFolder(const std::string& first_time);
// Remembers the folder of `chosen_file` for the next dialog, in this run and
// the next.
void RememberChosenFolder(const std::string& chosen_file);
// Forgets the folder of this run, as at start.
void ResetUserPlaces();

// The example programs beside the program in `program_dir`: the installed
// share/pelorin/examples, or a build tree's examples folder; "" when neither
// exists.
std::string ExamplesFolder(const std::string& program_dir);

}  // namespace pelorin::app

#endif  // PELORIN_APP_USER_PLACES_H_
