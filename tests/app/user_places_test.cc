// Where the window keeps the settings file and the dialog's last folder, and
// where it finds the examples.
#include "app/user_places.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace pelorin::app {
namespace {

namespace fs = std::filesystem;

TEST(SettingsPath, FollowsPelorinSettingsThenTheXdgConfigHomeThenHome) {
  struct Case {
    const char* pelorin_settings;
    const char* xdg_config_home;
    const char* home;
    std::string path;
  } cases[] = {
      {"/tmp/t/my.ini", "/cfg", "/home/u", "/tmp/t/my.ini"},
      {"relative.ini", nullptr, "/home/u", "relative.ini"},
      {"", "/cfg", "/home/u", "/cfg/pelorin/Pelorin.ini"},
      {nullptr, "/cfg", "/home/u", "/cfg/pelorin/Pelorin.ini"},
      {nullptr, "cfg", "/home/u", "/home/u/.config/pelorin/Pelorin.ini"},  // relative: ignored
      {nullptr, "", "/home/u", "/home/u/.config/pelorin/Pelorin.ini"},
      {nullptr, nullptr, "/home/u", "/home/u/.config/pelorin/Pelorin.ini"},
      {nullptr, nullptr, "", ""},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SettingsPathFor(c.pelorin_settings, c.xdg_config_home, c.home), c.path)
        << (c.pelorin_settings ? c.pelorin_settings : "(unset)") << " "
        << (c.xdg_config_home ? c.xdg_config_home : "(unset)") << " "
        << (c.home ? c.home : "(unset)");
  }
}

TEST(SettingsPath, TheFolderIsMadeUnderTheConfigHomeButNotForANamedFile) {
  testing::TempDir dir;
  ::unsetenv("PELORIN_SETTINGS");
  ::setenv("XDG_CONFIG_HOME", dir.File("fresh/config").c_str(), 1);
  MakeSettingsFolder();
  EXPECT_TRUE(fs::is_directory(dir.path() / "fresh/config/pelorin"));

  ::setenv("PELORIN_SETTINGS", dir.File("named/Pelorin.ini").c_str(), 1);
  MakeSettingsFolder();
  EXPECT_FALSE(fs::exists(dir.path() / "named"));
  ::unsetenv("PELORIN_SETTINGS");
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(DialogFolder, StartsInTheExamplesThenInTheLastFolderChosenFromWhileItExists) {
  testing::TempDir dir;
  ::setenv("XDG_STATE_HOME", dir.File("state").c_str(), 1);
  fs::create_directories(dir.path() / "work/hex");
  EXPECT_EQ(DialogStartFolder("/usr/share/pelorin/examples"), "/usr/share/pelorin/examples");

  RememberChosenFolder(dir.File("work/hex/a.hex"));
  EXPECT_EQ(DialogStartFolder("/usr/share/pelorin/examples"), dir.File("work/hex"));
  // Kept for the next run, where the settings file is not touched.
  EXPECT_EQ(dir.Read("state/pelorin/last-folder"), dir.File("work/hex") + "\n");

  fs::remove_all(dir.path() / "work");
  EXPECT_EQ(DialogStartFolder("/usr/share/pelorin/examples"), "/usr/share/pelorin/examples");
  ::unsetenv("XDG_STATE_HOME");
}

TEST(ExamplesFolder, IsTheInstalledShareFolderOrTheBuildTreesExamples) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "usr/bin");
  fs::create_directories(dir.path() / "usr/share/pelorin/examples");
  fs::create_directories(dir.path() / "build/app");
  fs::create_directories(dir.path() / "build/examples");
  fs::create_directories(dir.path() / "bare/bin");
  EXPECT_EQ(ExamplesFolder(dir.File("usr/bin")), dir.File("usr/share/pelorin/examples"));
  EXPECT_EQ(ExamplesFolder(dir.File("build/app")), dir.File("build/examples"));
  EXPECT_EQ(ExamplesFolder(dir.File("bare/bin")), "");
}

}  // namespace
}  // namespace pelorin::app
