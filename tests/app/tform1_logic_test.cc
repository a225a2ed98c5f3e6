// The form's logic over a view of plain values, as every front end drives
// it: start-up, tabs, the settings file, the "COM" menu, the commands on a
// virtual board with the others kept out, and the end after a stop signal.
#include "app/tform1.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/port_notes.h"
#include "app/port_selection.h"
#include "isp/running_command.h"
#include "isp/stop_signals.h"
#include "seams/events.h"
#include "seams/file_choice.h"
#include "serial/device_path.h"
#include "serial/serial_port.h"
#include "sim/virtual_backend.h"
#include "sim/virtual_board.h"
#include "tests/support/pty.h"
#include "tests/support/scripted_adapter.h"
#include "tests/support/temp_dir.h"
#include "usb/adapter_list.h"
#include "usb/backend.h"
#include "usb/d2xx_unit.h"

namespace pelorin::app {
namespace {

// A receive view that keeps the lines it was last shown.
class KeptLines final : public terminal::ReceiveView {
 public:
  void Empty() override { lines = {std::string()}; }
  void Show(const terminal::ReceiveLines& shown, int) override {
    lines.clear();
    for (int i = 0; i < shown.LineCount(); ++i) lines.push_back(shown.Line(i));
  }
  std::vector<std::string> lines{std::string()};
};

// The window as plain values; closing asks the form as a window's close
// button does.
class ValuesView final : public FormView {
 public:
  int SelectedTab() const override { return tab; }
  void SetPanelVisible(Panel panel, bool visible) override {
    panels[static_cast<int>(panel)] = visible;
  }
  void SetFieldText(Field field, const std::string& text) override {
    fields[static_cast<int>(field)] = text;
  }
  void SetProgressMaximum(int maximum) override { progress_maximum = maximum; }
  void SetProgressPosition(int position) override { progress_position = position; }
  seams::LineView& Memo1Lines() override { return memo1; }
  terminal::ReceiveView& MemoBinIn() override { return bin_in; }
  terminal::ReceiveView& MemoTextIn() override { return text_in; }
  void EmptySendBox(SendBox box) override { ++send_boxes_emptied[static_cast<int>(box)]; }
  void SelectBaudItem(int index) override { baud_text = kBaudItems[index]; }
  std::string BaudText() const override { return baud_text; }
  void SetPortMark(int port, bool checked) override { marks[port - 1] = checked; }
  void SetPortTip(int port, const std::string& tip) override { tips[port - 1] = tip; }
  bool Timer1Running() const override { return timer; }
  void StartTimer1() override {
    ++timer_starts;
    timer = true;
  }
  void StopTimer1() override { timer = false; }
  void SetCommandsEnabled(bool enabled) override {
    commands_enabled = enabled;
    enablings.push_back(enabled);
  }
  void ShowAboutBox(const std::string& title, const std::string& text) override {
    about.push_back(title + "|" + text);
  }
  void CloseWindow() override {
    if (form->FormCloseQuery()) closed = true;
  }
  void EndEventLoop(int status) override { ended = status; }

  TForm1* form = nullptr;
  int tab = kTabStart;
  std::array<bool, 4> panels{};
  std::array<std::string, 3> fields{" ", " ", " "};
  int progress_maximum = 10;
  int progress_position = 0;
  seams::VectorLineView memo1{std::vector<std::string>(kMemo1StartLines)};
  KeptLines bin_in;
  KeptLines text_in;
  std::array<int, 2> send_boxes_emptied{};
  std::string baud_text;
  std::array<bool, 9> marks{};
  std::array<std::string, 9> tips;
  bool timer = false;
  int timer_starts = 0;
  bool commands_enabled = true;
  std::vector<bool> enablings;
  std::vector<std::string> about;
  bool closed = false;
  std::optional<int> ended;
};

bool PortOpen() {
  return serial::SerialHandle > 0;
}

// Standard error goes to the file at `path` while the object lives.
class StandardErrorTo {
 public:
  explicit StandardErrorTo(const std::string& path) : saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StandardErrorTo() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// Another user, in no group (an id with no account, so none is made and
// none left behind; root only); nothing when no id is free.
std::optional<uid_t> TestUser() {
  const std::optional<unsigned> id = testing::UnusedUserId();
  if (!id) return std::nullopt;
  return static_cast<uid_t>(*id);
}

class FormLogic : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("PELORIN_SETTINGS", dir_.File("Pelorin.ini").c_str(), 1); }
  void TearDown() override {
    form_.reset();
    serial::SerialClose();
    usb::InstallAdapterBackend(usb::MakeAbsentAdapterBackend());
    ::unsetenv("PELORIN_SETTINGS");
    ::unsetenv("XDG_CONFIG_HOME");
  }

  // A form, created as a front end creates it, whose settings file
  // (PELORIN_SETTINGS) lies in a fresh folder.
  void MakeForm(std::optional<std::string> settings = std::nullopt) {
    if (settings) dir_.Write("Pelorin.ini", *settings);
    form_.reset();
    view_ = ValuesView();
    form_ = std::make_unique<TForm1>(view_);
    view_.form = form_.get();
    form_->FormCreate();
  }
  void UseVirtualBoard() {
    std::string error;
    usb::InstallAdapterBackend(
        sim::MakeVirtualAdapterBackend(dir_.File("board") + ",fast", &error));
    ASSERT_NE(sim::ActiveVirtualBoard(), nullptr) << error;
  }
  void SelectTab(int tab) {
    view_.tab = tab;
    form_->TabControl1Change();
  }
  std::string Settings() const { return testing::ReadText(dir_.path() / "Pelorin.ini"); }

  testing::TempDir dir_;
  ValuesView view_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(FormLogic, StartsOnTheStartPanelWithNothingOpenAndNoAdapterTraffic) {
  auto script = testing::InstallScriptedAdapter();
  MakeForm();
  EXPECT_EQ(view_.panels, (std::array<bool, 4>{true, false, false, false}));
  EXPECT_FALSE(view_.timer);
  EXPECT_FALSE(PortOpen());
  EXPECT_EQ(view_.baud_text, "9600");
  EXPECT_EQ(view_.marks, (std::array<bool, 9>{}));
  EXPECT_TRUE(script->calls.empty());
}

TEST_F(FormLogic, AboutBoxNamesTheToolAndItsVersion) {
  MakeForm();
  form_->ber1Click();
  ASSERT_EQ(view_.about.size(), 1u);
  EXPECT_EQ(view_.about[0], "Pelorin|Pelorin " PELORIN_VERSION
                            " writes fuses, programs flash and talks to the Pelorin board.");
}

TEST_F(FormLogic, SettingsFileGivesTheSelectedPort) {
  struct Case {
    const char* name;
    const char* kind;  // what stands at the settings file's name
    std::string content;
    int port;
  } cases[] = {
      {"none", "none", "", 3},
      {"COM7", "file", "COM7\r\n", 7},
      {"COMX", "file", "COMX\r\n", 0},
      {"three characters", "file", "COM\r\n", 0},
      // Only the first line counts, however short: not the file's fourth byte.
      {"two characters, then a line", "file", "CO\r9\r\n", 0},
      {"empty", "file", "", 0},
      {"COM12", "file", "COM12\r\n", 1},
      {"abc5", "file", "abc5", 5},
      {"a long line", "file", "COM8" + std::string(4 << 20, 'x'), 8},
      // Anything but a regular file cannot be opened; none holds the start up.
      {"a folder", "folder", "", 3},
      {"a FIFO", "fifo", "", 3},
      {"/dev/zero", "/dev/zero", "", 3},
  };
  const std::filesystem::path settings = dir_.path() / "Pelorin.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(settings);
    const std::string kind = c.kind;
    if (kind == "folder") std::filesystem::create_directory(settings);
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
    }
    if (kind.starts_with("/")) std::filesystem::create_symlink(kind, settings);
    MakeForm(kind == "file" ? std::optional(c.content) : std::nullopt);
    EXPECT_EQ(SelectedPort, c.port);
  }
}

TEST_F(FormLogic, ClosingWritesTheSelectedPortAndEndWritesTheSame) {
  MakeForm("COM4\r\n");
  SelectedPort = 6;
  EXPECT_TRUE(form_->FormCloseQuery());
  const std::string closed = Settings();
  EXPECT_EQ(closed, "COM6\r\n");

  std::filesystem::remove(dir_.path() / "Pelorin.ini");
  MakeForm();
  SelectedPort = 6;
  form_->beenden1Click();
  EXPECT_TRUE(view_.closed);
  EXPECT_EQ(Settings(), closed);
}

// A FIFO or a device at the settings file's name is not written, and the
// window closes at once whether or not anyone reads the FIFO.
TEST_F(FormLogic, ClosingWithNoRegularFileAtTheSettingsNameEndsAndWritesNothing) {
  const std::filesystem::path settings = dir_.path() / "Pelorin.ini";
  for (bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "with a reader" : "without a reader");
    std::filesystem::remove(settings);
    ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
    const int read_end = reader ? ::open(settings.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    MakeForm();
    SelectedPort = 6;
    // Should the close block in the FIFO's open, a reader comes after 5 s,
    // so that the test fails rather than hangs.
    std::atomic<bool> closed = false, rescued = false;
    std::thread rescue([&] {
      for (int i = 0; i < 500 && !closed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (closed) return;
      rescued = true;
      const int fd = ::open(settings.c_str(), O_RDONLY | O_NONBLOCK);
      while (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ::close(fd);
    });
    EXPECT_TRUE(form_->FormCloseQuery());
    closed = true;
    rescue.join();
    EXPECT_FALSE(rescued);
    if (read_end >= 0) {
      char buffer[16];
      EXPECT_EQ(::read(read_end, buffer, sizeof buffer), ssize_t{0});  // nothing was written
      ::close(read_end);
    }
  }
}

// Without PELORIN_SETTINGS the file lives in the XDG config home, never in
// the working folder; its folder is made on the first write.
TEST_F(FormLogic, SettingsFileLivesUnderTheXdgConfigHomeAndNotInTheWorkingFolder) {
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  ::unsetenv("PELORIN_SETTINGS");
  ::setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
  const std::filesystem::path file = dir_.path() / "config/pelorin/Pelorin.ini";
  MakeForm();
  SelectedPort = 5;
  EXPECT_TRUE(form_->FormCloseQuery());
  EXPECT_EQ(testing::ReadText(file), "COM5\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "Pelorin.ini"));
  EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  testing::WriteText(file, "COM7\r\n");
  MakeForm();
  EXPECT_EQ(SelectedPort, 7);
  std::filesystem::current_path(old_cwd);
}

// Each tab shows its panel alone, switches Timer1 and opens or closes the
// port; Start leaves an open port open, and the mark stays after a close.
TEST_F(FormLogic, TabsSwitchThePanelsTheTimerAndThePort) {
  testing::PseudoTerminal com3(3);
  MakeForm();  // no settings file: COM3
  EXPECT_EQ(SelectedPort, 3);
  struct Step {
    int tab;
    bool timer;
    bool port;
  } steps[] = {
      {kTabTerminal, true, true}, {kTabStart, false, true},   {kTabTerminal, true, true},
      {kTabFuses, false, false},  {kTabTerminal, true, true}, {kTabFlash, true, false},
      {kTabFuses, false, false},  {kTabFlash, true, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(kTabCaptions[step.tab]);
    SelectTab(step.tab);
    std::array<bool, 4> shown{};
    shown[static_cast<std::size_t>(step.tab)] = true;
    EXPECT_EQ(view_.panels, shown);
    EXPECT_EQ(view_.timer, step.timer);
    EXPECT_EQ(PortOpen(), step.port);
  }
  EXPECT_TRUE(view_.marks[2]);
}

// Enabling Timer1 while it runs does not start it again: a new start would
// begin a new period.
TEST_F(FormLogic, EnablingTheRunningTimerDoesNotStartItAgain) {
  MakeForm("COM0\r\n");  // no port to open
  SelectTab(kTabFlash);
  SelectTab(kTabTerminal);
  form_->BaudSelChange();
  SelectTab(kTabFlash);
  EXPECT_EQ(view_.timer_starts, 1);
  SelectTab(kTabFuses);
  form_->BaudSelChange();  // the baud box starts the stopped timer
  EXPECT_TRUE(view_.timer);
  EXPECT_EQ(view_.timer_starts, 2);
}

// Entering the Terminal tab and Clear empty the send boxes; the value being
// typed survives Clear but not the tab's entry.
TEST_F(FormLogic, TerminalTabAndClearEmptyTheSendBoxes) {
  testing::PseudoTerminal com3(3);
  MakeForm();
  SelectTab(kTabTerminal);
  EXPECT_EQ(view_.send_boxes_emptied, (std::array<int, 2>{1, 1}));
  form_->Memo1OnkeyPress('6');
  form_->ClearClick();
  EXPECT_EQ(view_.send_boxes_emptied, (std::array<int, 2>{2, 2}));
  form_->Memo1OnkeyPress('5');
  form_->Memo1OnkeyPress(13);
  EXPECT_EQ(com3.Received(1), std::vector<std::uint8_t>{65});
  com3.Send({72, 105, 13, 10});
  for (int i = 0; i < 200 && view_.bin_in.lines[0].empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    form_->Timer1Timer();
  }
  EXPECT_EQ(view_.bin_in.lines[0].substr(0, 3), "72 ");
}

TEST_F(FormLogic, ComMenuMarksAPortThatOpensAndClearsOneThatFails) {
  testing::PseudoTerminal com2(2);
  ::setenv("PELORIN_COM4", dir_.File("no-such-device").c_str(), 1);
  MakeForm();
  form_->ComClick(2);
  EXPECT_EQ(SelectedPort, 2);
  EXPECT_TRUE(PortOpen());
  EXPECT_EQ(view_.marks, (std::array<bool, 9>{false, true}));

  {
    const StandardErrorTo quiet(dir_.File("stderr"));
    form_->ComClick(4);
  }
  ::unsetenv("PELORIN_COM4");
  EXPECT_EQ(SelectedPort, 0);
  EXPECT_FALSE(PortOpen());
  EXPECT_EQ(view_.marks, (std::array<bool, 9>{}));
}

// A port that does not exist, one this user may not open (a 0660 device of
// a group the user is not in, a 0600 device of root's), one another program
// holds: the menu item's tip, wrapped, and one line on standard error say
// which, and the terminal itself stays silent.
TEST_F(FormLogic, APortThatFailsToOpenSaysWhyInItsTipAndOnStandardError) {
  ::setenv("PELORIN_COM4", dir_.File("no-such-device").c_str(), 1);
  testing::PseudoTerminal forbidden(5);
  testing::PseudoTerminal held(6);
  testing::PseudoTerminal roots(7);
  // Another program asks for COM6 alone.
  const int holder = ::open(held.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
  // COM5 belongs to a group this user is not in; COM7 is root's alone (which
  // needs root to make). Root may open anything, so as root the opens are
  // made as a test user of its own.
  const bool as_root = ::geteuid() == 0;
  const group* dialout = ::getgrnam("dialout");
  const gid_t port_group = dialout != nullptr && as_root ? dialout->gr_gid : ::getegid();
  ASSERT_EQ(::chown(forbidden.device().c_str(), ::geteuid(), port_group), 0);
  ASSERT_EQ(::chmod(forbidden.device().c_str(), as_root ? 0660 : 0), 0);
  if (as_root) {
    ASSERT_EQ(::chown(roots.device().c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(roots.device().c_str(), 0600), 0);
  }
  const std::optional<uid_t> tester = as_root ? TestUser() : std::nullopt;
  if (as_root && !tester) GTEST_SKIP() << "as root, a test user is needed";
  const std::string group_name = ::getgrgid(port_group)->gr_name;

  MakeForm();
  const std::string rule =
      "install the udev rule 60-pelorin.rules (its uaccess tag gives the user at the machine "
      "access to the board's adapter and port) and plug the board in again";
  struct Case {
    int port;
    std::string reason;
    bool as_tester;
  } cases[] = {
      {4, "COM4 (" + dir_.File("no-such-device") + "): no such device", false},
      {5,
       "COM5 (" + forbidden.device() + "): permission denied: join the group " + group_name +
           " (sudo usermod -aG " + group_name +
           " $USER, then log in again), or for the board's "
           "port " +
           rule,
       true},
      {6, "COM6 (" + held.device() + "): held by another program: end it, or choose another port",
       false},
      {7,
       "COM7 (" + roots.device() +
           "): permission denied, and no group gives access to it: for "
           "the board's port " +
           rule + "; for another port, add a udev rule of your own",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    if (c.port == 7 && !as_root) continue;
    const std::string err = dir_.File("stderr." + std::to_string(c.port));
    {
      const StandardErrorTo capture(err);
      if (c.as_tester && tester) {
        ASSERT_EQ(::seteuid(*tester), 0);
      }
      form_->ComClick(c.port);
      if (c.as_tester && tester) {
        ASSERT_EQ(::seteuid(0), 0);
      }
    }
    EXPECT_EQ(SelectedPort, 0);
    EXPECT_FALSE(PortOpen());
    EXPECT_FALSE(view_.marks[c.port - 1]);
    EXPECT_EQ(testing::ReadText(err), "pelorin: " + c.reason + "\n");
    // The tip: the device's line, then the reason, wrapped at kTipColumns (a
    // longer word, such as a long path, on a line of its own).
    const std::string& tip = view_.tips[c.port - 1];
    std::string unwrapped = tip;
    for (char& ch : unwrapped) ch = ch == '\n' ? ' ' : ch;
    EXPECT_TRUE(unwrapped.ends_with(" " + c.reason)) << tip;
    std::size_t start = 0;
    for (std::size_t end = 0; start <= tip.size(); start = end + 1) {
      end = std::min(tip.find('\n', start), tip.size());
      const std::string line = tip.substr(start, end - start);
      EXPECT_TRUE(line.size() <= kTipColumns || line.find(' ') == std::string::npos) << line;
    }
  }
  ::ioctl(holder, TIOCNXCL);  // the other program lets it go
  ::close(holder);
  ::unsetenv("PELORIN_COM4");
  // Once it opens, the reason goes from the tip.
  form_->ComClick(6);
  EXPECT_TRUE(view_.marks[5]);
  EXPECT_EQ(view_.tips[5].find("held"), std::string::npos) << view_.tips[5];
}

TEST_F(FormLogic, FuseButtonsWriteTheBoardAndShowTheirResults) {
  UseVirtualBoard();
  MakeForm();
  SelectTab(kTabFuses);
  form_->ButtonKalClick();
  EXPECT_EQ(view_.fields, (std::array<std::string, 3>{" ", " ok ", " "}));
  EXPECT_EQ(testing::ReadText(dir_.path() / "board/fuses.txt"),
            "low 0xE2 high 0xDD extended 0xFD lock 0xFF\n");
  form_->ProgramHexClick();
  EXPECT_EQ(view_.fields, (std::array<std::string, 3>{" ok ", " ", " "}));
  EXPECT_EQ(testing::ReadText(dir_.path() / "board/fuses.txt"),
            "low 0xFF high 0xDC extended 0xFD lock 0xFF\n");
  EXPECT_EQ(view_.enablings, (std::vector<bool>{false, true, false, true}));
}

// While the upload runs the commands are out of reach: called anyway, none
// starts, and the window does not close.
TEST_F(FormLogic, UploadProgramsTheChosenFileAndKeepsTheOtherCommandsOut) {
  UseVirtualBoard();
  const std::string hex =
      dir_.Write("p.hex", ":100000000C945C000C9479000C9479000C947900A9\r\n:00000001FF\r\n");
  std::string asked;
  seams::SetFileChoiceHandler([hex, &asked](const std::string& pattern) {
    asked = pattern;
    return std::optional(hex);
  });
  MakeForm();
  SelectTab(kTabFlash);
  int event_points = 0;
  seams::SetEventsHandler([&] {
    ++event_points;
    EXPECT_FALSE(view_.commands_enabled);
    form_->UploadClick();
    form_->ProgramHexClick();
    form_->ButtonKalClick();
    form_->ber1Click();  // about... waits too
  });
  form_->UploadClick();
  EXPECT_EQ(view_.fields[2], "  ok  ");
  EXPECT_EQ(view_.fields[0], " ");
  EXPECT_EQ(asked, "*.hex");
  EXPECT_EQ(event_points, 4);  // entry twice, " ........", one page
  EXPECT_EQ(view_.memo1.Line(1), "0000  0C 94 5C 00 0C 94 79 00 0C 94 79 00 0C 94 79 00");
  EXPECT_EQ(view_.progress_maximum, 1);  // one page
  EXPECT_EQ(static_cast<unsigned char>(testing::ReadText(dir_.path() / "board/flash.bin")[1]),
            0x94);
  int enables = 0;
  for (const auto& event : sim::ActiveVirtualBoard()->timeline()) {
    if (event.text == "enable") ++enables;
  }
  EXPECT_EQ(enables, 1);
  EXPECT_EQ(view_.enablings, (std::vector<bool>{false, true}));
  EXPECT_TRUE(view_.commands_enabled);
  EXPECT_FALSE(isp::CommandRunning());
  EXPECT_TRUE(view_.about.empty());
  EXPECT_FALSE(view_.ended);
}

// The close button or "End" during an upload: the window does not close at
// once, the upload stops at its next burst and releases the board, then a
// line on standard error says what the flash holds, the settings are
// written and the event loop ends with 1 (0 when the upload ended first).
TEST_F(FormLogic, CloseOrEndDuringAnUploadStopsItReleasesTheBoardAndEnds) {
  struct Case {
    const char* what;
    bool end;      // "End", else the close button
    int close_at;  // the event point at which it comes
    std::string said;
    int status;
    std::vector<std::string> log;
  } cases[] = {
      {"close after the first page",
       false,
       4,
       "pelorin: the window was closed during the upload: it stopped after page 1 of 3 and "
       "released the board; its flash is now partly written\n",
       1,
       {"enable", "erase", "page 0x0000", "release"}},
      {"End after the first page",
       true,
       4,
       "pelorin: the window was closed during the upload: it stopped after page 1 of 3 and "
       "released the board; its flash is now partly written\n",
       1,
       {"enable", "erase", "page 0x0000", "release"}},
      {"close at the entry",
       false,
       1,
       "pelorin: the window was closed during the upload: it stopped before the erase; the board "
       "is not held, its flash is unchanged\n",
       1,
       {}},
      // A stop after the last page still fails the upload (the core's rule),
      // and the line says the flash is written in full.
      {"close after the last page",
       false,
       6,
       "pelorin: the window was closed during the upload: it stopped after page 3 of 3 and "
       "released the board; its flash is now written in full\n",
       1,
       {"enable", "erase", "page 0x0000", "page 0x0080", "page 0x0100", "release"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.path() / "board");
    UseVirtualBoard();
    const std::string hex =
        dir_.Write("p.hex", ":0100000000FF\r\n:0101000000FE\r\n:0102000000FD\r\n:00000001FF\r\n");
    seams::SetFileChoiceHandler([hex](const std::string&) { return std::optional(hex); });
    MakeForm("COM4\r\n");
    SelectTab(kTabFlash);
    int event_points = 0;
    seams::SetEventsHandler([&] {
      if (++event_points != c.close_at) return;
      if (c.end) {
        form_->beenden1Click();
      } else {
        view_.CloseWindow();
      }
      EXPECT_FALSE(view_.closed);  // not yet: the upload runs on to a safe point
      EXPECT_FALSE(view_.ended);
    });
    const std::string err = dir_.File("stderr");
    {
      const StandardErrorTo capture(err);
      form_->UploadClick();
    }
    seams::SetEventsHandler(nullptr);
    EXPECT_EQ(testing::ReadText(err), c.said);
    EXPECT_EQ(view_.ended, std::optional<int>(c.status));
    EXPECT_EQ(view_.fields[2], c.status == 0 ? "  ok  " : " Fehler");
    std::vector<std::string> log;
    std::istringstream in(testing::ReadText(dir_.path() / "board/events.log"));
    for (std::string line; std::getline(in, line);) log.push_back(line);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(Settings(), "COM4\r\n");
    EXPECT_FALSE(usb::AdapterStopRequested());
    form_.reset();
    usb::InstallAdapterBackend(usb::MakeAbsentAdapterBackend());
  }
}

// What the line says for each way a command can end after a close.
TEST(ClosedDuringCommandText, SaysWhatTheBoardHolds) {
  struct Case {
    CommandProgress progress;
    const char* text;
  } cases[] = {
      {{.kind = CommandKind::kUpload, .result = " Fehler"},
       "the window was closed during the upload: it stopped before the erase; the board is not "
       "held, its flash is unchanged"},
      {{.kind = CommandKind::kUpload, .result = " Fehler", .erasing = true, .pages = 4},
       "the window was closed during the upload: it stopped after the erase and released the "
       "board; its flash may be erased or partly written"},
      {{.kind = CommandKind::kUpload,
        .result = " Fehler",
        .erasing = true,
        .pages = 4,
        .reached = 2},
       "the window was closed during the upload: it stopped after page 2 of 4 and released the "
       "board; its flash is now partly written"},
      {{.kind = CommandKind::kUpload,
        .result = " Fehler",
        .erasing = true,
        .pages = 4,
        .reached = 4},
       "the window was closed during the upload: it stopped after page 4 of 4 and released the "
       "board; its flash is now written in full"},
      {{.kind = CommandKind::kUpload,
        .result = "  ok  ",
        .erasing = true,
        .pages = 4,
        .reached = 4},
       "the window was closed during the upload, which ended first: the flash holds the file"},
      {{.kind = CommandKind::kFuses, .result = "Fehler"},
       "the window was closed during a fuse command: it stopped and released the board; its "
       "fuses may be unchanged or written"},
      {{.kind = CommandKind::kFuses, .result = " ok "},
       "the window was closed during a fuse command, which ended first: the fuses are written"},
  };
  for (const Case& c : cases) EXPECT_EQ(ClosedDuringCommandText(c.progress), c.text);
}

// A stop signal during the upload: the board is released, and once the
// command has returned the settings are written and the loop ends with 143.
TEST_F(FormLogic, StopSignalDuringAnUploadEndsAfterTheReleaseAndWritesTheSettings) {
  UseVirtualBoard();
  const std::string hex = dir_.Write("p.hex",
                                     ":0100000000FF\r\n:0101000000FE\r\n:0102000000FD\r\n"
                                     ":00000001FF\r\n");
  seams::SetFileChoiceHandler([hex](const std::string&) { return std::optional(hex); });
  int told[2];
  ASSERT_EQ(::pipe(told), 0);
  isp::InstallStopSignals(told[1]);
  MakeForm();
  SelectTab(kTabFlash);
  int event_points = 0;
  seams::SetEventsHandler([&] {
    if (++event_points != 4) return;  // after the first page
    std::raise(SIGTERM);
    char byte = 0;
    ASSERT_EQ(::read(told[0], &byte, 1), 1);
    form_->StopSignalArrived();  // as the front end, told by the pipe
    EXPECT_FALSE(view_.ended);   // not before the command has returned
  });
  form_->UploadClick();
  isp::RemoveStopSignals();
  ::close(told[0]);
  ::close(told[1]);
  EXPECT_EQ(view_.fields[2], " Fehler");
  std::vector<std::string> log;
  std::istringstream in(testing::ReadText(dir_.path() / "board/events.log"));
  for (std::string line; std::getline(in, line);) log.push_back(line);
  EXPECT_EQ(log, (std::vector<std::string>{"enable", "erase", "page 0x0000", "release"}));
  EXPECT_EQ(Settings(), "COM3\r\n");
  EXPECT_EQ(view_.ended, std::optional(isp::StopExitStatus(SIGTERM)));
}

TEST_F(FormLogic, StopSignalWithNoCommandRunningEndsAtOnce) {
  MakeForm("COM2\r\n");
  form_->StopSignalArrived();
  EXPECT_EQ(Settings(), "COM2\r\n");
  EXPECT_TRUE(view_.ended.has_value());
}

// A bus with `adapters` on it, none of which opens.
class ListedAdapters : public usb::AdapterBackend {
 public:
  explicit ListedAdapters(std::vector<usb::AdapterInfo> adapters)
      : adapters_(std::move(adapters)) {}
  usb::FT_STATUS Open(int, std::unique_ptr<usb::AdapterDevice>*) override {
    return usb::FT_DEVICE_NOT_FOUND;
  }
  std::vector<usb::AdapterInfo> ListAdapters() override { return adapters_; }

 private:
  std::vector<usb::AdapterInfo> adapters_;
};

// COM3 is the board's adapter's port: with several adapters and none chosen
// (or one chosen that is not there) it reaches nothing, never the port of
// some other device.
TEST(BoardComPort, WithSeveralAdaptersAndNoneChosenCom3ReachesNothing) {
  ::unsetenv("PELORIN_COM3");
  const usb::AdapterInfo board{.bus = 1, .address = 2, .serial = "PL4R7N01", .tty = "/dev/ttyUSB0"};
  const usb::AdapterInfo cable{.bus = 1, .address = 3, .serial = "FT0THER1", .tty = "/dev/ttyUSB1"};
  struct Case {
    std::vector<usb::AdapterInfo> adapters;
    const char* choice;  // PELORIN_ADAPTER, or unset
    std::optional<std::string> com3;
  } cases[] = {
      {{board, cable}, nullptr, std::nullopt},
      {{board, cable}, "serial:GONE", std::nullopt},
      {{board}, "serial:GONE", std::nullopt},
      {{board, cable}, "serial:FT0THER1", "/dev/ttyUSB1"},
      {{cable, board}, "usb:001/002", "/dev/ttyUSB0"},
      {{cable}, nullptr, "/dev/ttyUSB1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice ? c.choice : "no choice");
    if (c.choice) {
      ::setenv(usb::kAdapterVariable, c.choice, 1);
    } else {
      ::unsetenv(usb::kAdapterVariable);
    }
    usb::InstallAdapterBackend(std::make_unique<ListedAdapters>(c.adapters));
    RefreshBoardPort();
    EXPECT_EQ(serial::DevicePathFor("COM3"), c.com3);
  }
  ::unsetenv(usb::kAdapterVariable);
  ResetPortSelection();
  usb::ResetAdapterLayer();
}

}  // namespace
}  // namespace pelorin::app
