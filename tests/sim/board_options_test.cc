// The board's options and where its state lives.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "sim/isp_target.h"
#include "sim/virtual_backend.h"
#include "sim/virtual_board.h"

namespace pelorin::sim {
namespace {

TEST(BoardOptions, ParsesTheDirectoryAndTheOptions) {
  struct Case {
    const char* text;
    const char* dir;
    bool unplugged, no_target, factory, fast;
    std::optional<int> unplug_after;
    std::optional<std::uint8_t> garble_echo;
  } cases[] = {
      {"", "", false, false, false, false, {}, {}},
      {"/tmp/b", "/tmp/b", false, false, false, false, {}, {}},
      {"/tmp/b,fast,unplug-after=3", "/tmp/b", false, false, false, true, 3, {}},
      {"b,unplugged,no-target,factory", "b", true, true, true, false, {}, {}},
      {"/tmp/b,garble-echo=0xA8", "/tmp/b", false, false, false, false, {}, 0xA8},
      {"/tmp/b,unplug-after=0,fast,", "/tmp/b", false, false, false, true, 0, {}},
      {"fast", "", false, false, false, true, {}, {}},  // an option in DIR's place
      {",factory", "", false, false, true, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    std::optional<BoardOptions> options = ParseBoardOptions(c.text, &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->dir, c.dir);
    EXPECT_EQ(options->unplugged, c.unplugged);
    EXPECT_EQ(options->no_target, c.no_target);
    EXPECT_EQ(options->factory, c.factory);
    EXPECT_EQ(options->fast, c.fast);
    EXPECT_EQ(options->unplug_after, c.unplug_after);
    EXPECT_EQ(options->garble_echo, c.garble_echo);
  }
}

TEST(BoardOptions, AWrongOptionIsAnErrorNamingIt) {
  const char* cases[] = {
      "/tmp/b,slow",
      "/tmp/b,unplug-after",
      "/tmp/b,unplug-after=two",
      "/tmp/b,unplug-after=-1",
      "/tmp/b,garble-echo=A8",
      "/tmp/b,garble-echo=0x1FF",
      "/tmp/b,fast=yes",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_EQ(MakeVirtualAdapterBackend(text, &error), nullptr);
    const std::string item = std::string(text).substr(7);
    EXPECT_NE(error.find("\"" + item + "\""), std::string::npos) << error;
  }
}

// Sets or unsets an environment variable for its lifetime, then puts back
// what was there.
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* value = ::getenv(name)) saved_ = value;
  }
  ~ScopedEnv() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void Set(const char* value) { value ? ::setenv(name_, value, 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(BoardOptions, TheDefaultDirectoryIsUnderTheUsersStateDirectory) {
  ScopedEnv xdg_state_home("XDG_STATE_HOME");
  ScopedEnv home("HOME");
  struct Case {
    const char* xdg_state_home;  // null: unset
    const char* home;
    const char* dir;
  } cases[] = {
      {"/x/state", "/home/u", "/x/state/pelorin/virtual-board"},
      {nullptr, "/home/u", "/home/u/.local/state/pelorin/virtual-board"},
      {"relative", "/home/u", "/home/u/.local/state/pelorin/virtual-board"},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    xdg_state_home.Set(c.xdg_state_home);
    home.Set(c.home);
    std::string error;
    EXPECT_EQ(DefaultBoardDir(&error), c.dir);
    EXPECT_EQ(error.empty(), c.dir[0] != '\0') << error;
  }
}

TEST(CpuClock, FollowsTheLowFuseWithTheBoardsCrystal) {
  struct Case {
    std::uint8_t low_fuse;
    double hz;
  } cases[] = {
      {0xFF, 16e6},   // low power crystal oscillator, the board's preset
      {0xE2, 8e6},    // internal RC oscillator
      {0x62, 1e6},    // the factory setting: internal RC / 8
      {0x7F, 2e6},    // crystal / 8
      {0xF7, 16e6},   // full swing crystal oscillator
      {0xE3, 128e3},  // 128 kHz oscillator
      {0xE0, 0},      // external clock: none on the board
      {0xE4, 0},      // low-frequency crystal oscillator
  };
  for (const Case& c : cases) EXPECT_EQ(CpuClockHz(c.low_fuse), c.hz) << int(c.low_fuse);
}

TEST(BoardOptions, CorruptPageTakesAPagesWordAddress) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> word;  // nothing: refused
  } cases[] = {
      {"/tmp/b,corrupt-page=0x0080", 0x0080},
      {"/tmp/b,corrupt-page=0xFF80", 0xFF80},
      {"/tmp/b,corrupt-page=0x0", 0x0000},
      {"/tmp/b,corrupt-page=0x0081", {}},
      {"/tmp/b,corrupt-page=0x10000", {}},
      {"/tmp/b,corrupt-page=128", {}},
      {"/tmp/b,corrupt-page", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    std::optional<BoardOptions> options = ParseBoardOptions(c.text, &error);
    ASSERT_EQ(options.has_value(), c.word.has_value()) << error;
    if (options) {
      EXPECT_EQ(options->corrupt_page, c.word);
    } else {
      EXPECT_NE(error.find("corrupt-page needs a page's word address"), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace pelorin::sim
