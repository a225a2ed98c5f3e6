// The port's exclusive mark on every way out of the window: the window as a
// whole process on an X screen of its own (Xvfb) under openbox, its COM3 a
// pseudo-terminal whose other end stays open here (as a board's does). The
// Terminal tab opens the port (the mark on); after File → End (Ctrl+Q), the
// close button (Alt+F4, through the window manager), SIGINT, SIGTERM and
// SIGHUP the mark is off, and the next program finds the port free.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using pelorin::testing::ShellQuoted;

// An X server of its own (Xvfb picks a free display and names it), ended
// with the object.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 3);
      const int null_fd = ::open("/dev/null", O_WRONLY);
      ::dup2(null_fd, STDERR_FILENO);
      ::execl(PELORIN_XVFB, "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten",
              "tcp", "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The process has ended (a zombie until it is waited for).
bool Ended(pid_t pid) {
  const std::string stat = pelorin::testing::ReadText("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren + 1, 3, " Z ") == 0;
}

bool Exclusive(int fd) {
  int exclusive = 0;
  return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

TEST(WindowPortMark, ThePortIsNotExclusiveAfterEachWayOutOfTheWindow) {
  struct Case {
    const char* what;
    const char* keys;   // sent to the window, or
    int signal_number;  // sent to its process
    int status;
  } cases[] = {
      {"File, End", "ctrl+q", 0, 0},    {"the close button", "alt+F4", 0, 0},
      {"SIGINT", nullptr, SIGINT, 130}, {"SIGTERM", nullptr, SIGTERM, 143},
      {"SIGHUP", nullptr, SIGHUP, 129},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pelorin::testing::TempDir dir;
    const std::string runtime = dir.File("runtime");
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    const XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    const std::string display = "DISPLAY=" + x.display();
    // Its own settings, as installed: none of this user's, none another
    // test's openbox shares.
    pelorin::testing::ChildProcess manager(
        {PELORIN_OPENBOX}, {display, "HOME=" + dir.File(""), "XDG_CONFIG_HOME=" + dir.File("")},
        dir.File("wm.out"), dir.File("wm.err"));
    // The window manager is there once it names its check window.
    ASSERT_TRUE(pelorin::testing::WaitUntil(
        [&] {
          return pelorin::testing::RunCommand(
                     "DISPLAY=" + x.display() + " " + ShellQuoted(PELORIN_XPROP) +
                     " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0;
        },
        60000))
        << pelorin::testing::ReadText(dir.File("wm.err"));
    int board = -1, held = -1;
    char name[PATH_MAX] = {};
    ASSERT_EQ(openpty(&board, &held, name, nullptr, nullptr), 0);
    pelorin::testing::ChildProcess window(
        {PELORIN_APP},
        {display, "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + runtime, "HOME=" + dir.File(""),
         "XDG_CONFIG_HOME=" + dir.File("config"), "PELORIN_SETTINGS=" + dir.File("Pelorin.ini"),
         "PELORIN_BOARD=virtual:" + dir.File("board"), "PELORIN_COM3=" + std::string(name)},
        dir.File("out.txt"), dir.File("err.txt"), dir.path().string());
    ASSERT_TRUE(window.started());
    const std::string xdotool = "DISPLAY=" + x.display() + " " + ShellQuoted(PELORIN_XDOTOOL);
    // The window's own X window, once it is shown and framed.
    const std::string id_file = dir.File("id");
    ASSERT_TRUE(pelorin::testing::WaitUntil(
        [&] {
          return pelorin::testing::RunCommand(xdotool + " search --onlyvisible --name 'Pelorin' >" +
                                              ShellQuoted(id_file) + " 2>/dev/null") == 0;
        },
        30000))
        << pelorin::testing::ReadText(dir.File("err.txt"));
    std::string id = pelorin::testing::ReadText(id_file);
    id = id.substr(0, id.find('\n'));
    // The Terminal tab, the fourth, by its place in the tab bar: it opens
    // COM3, and the mark is on.
    ASSERT_TRUE(pelorin::testing::WaitUntil(
        [&] {
          pelorin::testing::RunCommand(xdotool + " mousemove --window " + id +
                                       " 186 30 click 1 2>/dev/null");
          return pelorin::testing::WaitUntil([&] { return Exclusive(held); }, 500);
        },
        30000));
    if (c.keys != nullptr) {
      // Again until the window has ended: a key sent while the window
      // manager still hands the focus over is lost.
      EXPECT_TRUE(pelorin::testing::WaitUntil(
          [&] {
            pelorin::testing::RunCommand(xdotool + " windowactivate --sync " + id +
                                         " key --clearmodifiers " + c.keys + " 2>/dev/null");
            return pelorin::testing::WaitUntil([&] { return Ended(window.pid()); }, 500);
          },
          30000));
    } else {
      ASSERT_TRUE(
          pelorin::testing::WaitUntil([&] { return window.Catches(c.signal_number); }, 20000));
      window.Signal(c.signal_number);
    }
    EXPECT_EQ(window.Wait(), c.status) << pelorin::testing::ReadText(dir.File("err.txt"));
    EXPECT_FALSE(Exclusive(held));
    manager.Signal(SIGTERM);
    manager.Wait();
    ::close(board);
    ::close(held);
  }
}

}  // namespace
