// The window as it opens on an X screen of its own (Xvfb), under a window
// manager (openbox) and without one, on 1280 x 800 and 1024 x 600 at the
// scales 1, 1.5 and 2: its frame lies on the screen's available area, at
// the designed place where that fits; the centre of every button, tab,
// result field and menu title is on the screen and in the window; a scale at
// which the window does not fit gives way to the largest that does, said on
// standard error; the error box is centred and the file dialog lies on the
// screen; the Start picture has a pixel for each of the screen's; the window
// carries its icon.
//
// Each case starts its own X server and window manager, then runs this
// program again (--in-window) as the window's process on that screen, as a
// user starts pelorin there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/fitting_application.h"
#include "app/qt/qt_seams.h"
#include "app/qt/window.h"
#include "seams/error_box.h"
#include "seams/file_choice.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

// ---- The window's process: --in-window SCALE MANAGED ----

int failures = 0;

void Check(bool ok, const QString& what) {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "FAILED: %s\n", qPrintable(what));
}

QString RectText(const QRect& r) {
  return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Opens the window as main() does and checks it; `scale` is the scale it is
// to open at, `managed` whether a window manager frames it.
int InWindow(int argc, char** argv, double scale, bool managed) {
  const std::unique_ptr<QApplication> application =
      pelorin::app::MakeFittingApplication(argc, argv);
  pelorin::app::qt::Window form;
  form.show();
  Check(QTest::qWaitForWindowExposed(&form), "the window is exposed");
  if (managed) {
    // The window manager frames it; the window then keeps its frame on the
    // screen.
    Check(QTest::qWaitFor([&] { return !form.windowHandle()->frameMargins().isNull(); }, 10000),
          "a window manager frames the window");
  }
  const QRect room = form.screen()->availableGeometry();
  // Whether it came in time, the frame is checked below.
  static_cast<void>(QTest::qWaitFor([&] { return room.contains(form.frameGeometry()); }, 10000));
  const QRect frame = form.frameGeometry();
  Check(room.contains(frame),
        "frame " + RectText(frame) + " lies on the screen's free area " + RectText(room));
  // Where the designed place fits, the window keeps it.
  if (room.contains(QRect(QPoint(399, 190), frame.size()))) {
    Check(frame.topLeft() == QPoint(399, 190),
          "frame at its designed place 399,190, not " + RectText(frame));
  }
  const qreal ratio = form.devicePixelRatioF();
  Check(std::abs(ratio - scale) < 1e-6,
        QString("the window's scale is %1, not %2").arg(ratio).arg(scale));

  // Every control a user has to reach, on each tab.
  auto* tabs = form.findChild<QTabBar*>("TabControl1Tabs");
  const QRect client(form.mapToGlobal(QPoint(0, 0)), form.size());
  auto reachable = [&](const QWidget* control, const QRect& area, const QString& name) {
    const QPoint centre = control->mapToGlobal(area.center());
    Check(room.contains(centre) && client.contains(centre),
          QString("%1's centre %2,%3 on the screen %4 and in the window %5")
              .arg(name)
              .arg(centre.x())
              .arg(centre.y())
              .arg(RectText(room))
              .arg(RectText(client)));
  };
  for (int tab = 0; tab < tabs->count(); ++tab) {
    tabs->setCurrentIndex(tab);
    QCoreApplication::processEvents();
    reachable(tabs, tabs->tabRect(tab), "tab " + tabs->tabText(tab));
    for (QWidget* control : form.findChildren<QWidget*>()) {
      const bool wanted = qobject_cast<QPushButton*>(control) != nullptr ||
                          qobject_cast<QLineEdit*>(control) != nullptr ||
                          qobject_cast<QProgressBar*>(control) != nullptr;
      if (!wanted || !control->isVisible() || control->objectName().isEmpty()) continue;
      reachable(control, control->rect(), control->objectName());
    }
  }
  for (QAction* menu : form.menuBar()->actions()) {
    reachable(form.menuBar(), form.menuBar()->actionGeometry(menu), menu->text());
  }

  // An error box opens over the window, centred on the screen.
  pelorin::app::BindQtSeams(&form);
  QRect box_frame;
  const auto centred = [&](const QRect& frame) {
    const QPoint off = frame.center() - room.center();
    return frame.width() > 1 && std::abs(off.x()) <= 1 + managed &&
           std::abs(off.y()) <= 1 + (managed ? 12 : 0);
  };
  QTimer::singleShot(0, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr) return;
    // Shown, sized and (under a window manager) framed, then where it went:
    // its client area, which a frame moves down by half its title bar.
    static_cast<void>(QTest::qWaitFor(
        [&] {
          return box->isVisible() && box->width() > 1 &&
                 (!managed || !box->windowHandle()->frameMargins().isNull()) &&
                 centred(box->geometry());
        },
        10000));
    box_frame = box->geometry();
    box->close();
  });
  pelorin::seams::ShowErrorBox("FT_Write - General IO error...");
  Check(centred(box_frame),
        "the error box " + RectText(box_frame) + " is centred on the screen " + RectText(room));

  // The file dialog of "HEX  >  Flash", larger than the screen at scale 2
  // as Qt sizes it, lies on the screen with its frame.
  QRect dialog_frame;
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr) return;
    static_cast<void>(QTest::qWaitFor(
        [&] {
          return dialog->isVisible() &&
                 (!managed || !dialog->windowHandle()->frameMargins().isNull()) &&
                 room.contains(dialog->frameGeometry());
        },
        10000));
    dialog_frame = dialog->frameGeometry();
    dialog->close();
  });
  Check(!pelorin::seams::ChooseFile("*.hex").has_value(), "the closed dialog chose nothing");
  pelorin::app::UnbindQtSeams();
  Check(!dialog_frame.isEmpty() && room.contains(dialog_frame),
        "the file dialog's frame " + RectText(dialog_frame) + " lies on the screen's free area " +
            RectText(room));

  // The Start picture: a pixel for each of the screen's.
  const QPixmap picture = form.findChild<QLabel*>("Image1")->pixmap();
  Check(picture.devicePixelRatio() == ratio, "the picture's pixel ratio is the window's");
  Check(picture.size() == QSize(qRound(388 * ratio), qRound(314 * ratio)),
        QString("the picture is %1x%2 pixels")
            .arg(picture.size().width())
            .arg(picture.size().height()));
  Check(picture.deviceIndependentSize().toSize() == QSize(388, 314), "the picture is 388x314");
  for (const int size : {16, 32, 48, 64, 128, 256}) {
    Check(form.windowIcon().availableSizes().contains(QSize(size, size)),
          QString("the icon has %1 pixels").arg(size));
  }
  return failures == 0 ? 0 : 1;
}

// ---- The cases: an X server and a window manager each ----

// An X server of its own (Xvfb picks a free display and names it), ended
// with the object.
class XServer {
 public:
  XServer(int width, int height) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 3);
      const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
      const int null_fd = ::open("/dev/null", O_WRONLY);
      ::dup2(null_fd, STDERR_FILENO);
      // -noreset: the window's process connects twice when it changes its
      // scale, and a server without other clients would reset in between.
      ::execl(PELORIN_XVFB, "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten",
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

struct Case {
  const char* name;
  int width;
  int height;
  bool managed;     // openbox frames the window
  double asked;     // QT_SCALE_FACTOR
  double expected;  // the scale the window opens at
};

class WindowPlaceTest : public ::testing::TestWithParam<Case> {};

TEST_P(WindowPlaceTest, FrameAndControlsLieOnTheScreen) {
  const Case& c = GetParam();
  pelorin::testing::TempDir dir;
  const std::string runtime = dir.File("runtime");
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  const XServer x(c.width, c.height);
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  const std::string display = "DISPLAY=" + x.display();
  std::unique_ptr<pelorin::testing::ChildProcess> manager;
  if (c.managed) {
    manager = std::make_unique<pelorin::testing::ChildProcess>(
        std::vector<std::string>{PELORIN_OPENBOX},
        // Its own settings, as installed: none of this user's.
        std::vector<std::string>{display, "HOME=" + dir.File(""),
                                 "XDG_CONFIG_HOME=" + dir.File("")},
        dir.File("openbox.out"), dir.File("openbox.err"));
    // The window manager is there once it names its check window.
    ASSERT_TRUE(pelorin::testing::WaitUntil(
        [&] {
          return pelorin::testing::RunCommand("DISPLAY=" + x.display() +
                                              " " PELORIN_XPROP
                                              " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | "
                                              "grep -q 'window id'") == 0;
        },
        60000))
        << pelorin::testing::ReadText(dir.File("openbox.err"));
  }
  char asked[16];
  std::snprintf(asked, sizeof asked, "%g", c.asked);
  char expected[16];
  std::snprintf(expected, sizeof expected, "%g", c.expected);
  pelorin::testing::ChildProcess window(
      {"/proc/self/exe", "--in-window", expected, c.managed ? "managed" : "bare"},
      {display, "QT_QPA_PLATFORM=xcb", std::string("QT_SCALE_FACTOR=") + asked,
       "PELORIN_SETTINGS=" + dir.File("Pelorin.ini"), "XDG_RUNTIME_DIR=" + runtime},
      dir.File("window.out"), dir.File("window.err"));
  const int status = window.Wait();
  const std::string err = pelorin::testing::ReadText(dir.File("window.err"));
  EXPECT_EQ(status, 0) << err;
  const std::string change = "it opens at scale " + std::string(expected);
  if (c.expected != c.asked) {
    EXPECT_NE(err.find("pelorin: at scale " + std::string(asked) + " the window"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(change), std::string::npos) << err;
  } else {
    EXPECT_EQ(err.find("pelorin: at scale"), std::string::npos) << err;
  }
}

// At 1024 x 600 the window (509 x 380 at scale 1, with its menu bar) leaves
// room for a title bar up to scale 1.25; at 1280 x 800, up to 2.
INSTANTIATE_TEST_SUITE_P(
    Screens, WindowPlaceTest,
    ::testing::Values(Case{"openbox_1280x800_scale_1", 1280, 800, true, 1, 1},
                      Case{"openbox_1280x800_scale_1_5", 1280, 800, true, 1.5, 1.5},
                      Case{"openbox_1280x800_scale_2", 1280, 800, true, 2, 2},
                      Case{"openbox_1024x600_scale_1", 1024, 600, true, 1, 1},
                      Case{"openbox_1024x600_scale_1_5", 1024, 600, true, 1.5, 1.25},
                      Case{"openbox_1024x600_scale_2", 1024, 600, true, 2, 1.25},
                      Case{"bare_1280x800_scale_2", 1280, 800, false, 2, 2},
                      Case{"bare_1024x600_scale_2", 1024, 600, false, 2, 1.25}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--in-window") == 0) {
    const double scale = std::atof(argv[2]);
    const bool managed = std::strcmp(argv[3], "managed") == 0;
    int qt_argc = 1;
    return InWindow(qt_argc, argv, scale, managed);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
