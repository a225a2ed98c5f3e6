// Photographs each tab of the window on a virtual board, for the README.
//   pelorin-screenshots OUT_DIR HEX_FILE [SCREEN_FILE]
// scripts/screenshots runs it under Xvfb, at scale 1 and 2, and under the
// openbox window manager at 1.5 and 2. On the Terminal tab the flashed echo
// example greets, then answers a line typed into "send text" with Escape and
// Enter after it. With SCREEN_FILE, the whole screen is photographed too, the
// window manager's frame included, on the Flash tab after the upload.
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTabBar>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <optional>

#include "app/qt/fitting_application.h"
#include "app/qt/window.h"
#include "seams/file_choice.h"
#include "sim/virtual_backend.h"
#include "usb/backend.h"

int main(int argc, char** argv) {
  // As the window opens: at the largest scale that fits.
  const std::unique_ptr<QApplication> application =
      pelorin::app::MakeFittingApplication(argc, argv);
  if (argc != 3 && argc != 4) return 2;
  const QString out = QString::fromLocal8Bit(argv[1]);
  const std::string hex = argv[2];
  QTemporaryDir board;
  std::string error;
  auto backend =
      pelorin::sim::MakeVirtualAdapterBackend(board.path().toStdString() + ",fast", &error);
  if (!backend) return 1;
  pelorin::usb::InstallAdapterBackend(std::move(backend));
  pelorin::seams::SetFileChoiceHandler([hex](const std::string&) { return std::optional(hex); });

  // A settings file of its own, none: COM3, the board's port.
  qputenv("PELORIN_SETTINGS", board.filePath("Pelorin.ini").toLocal8Bit());
  pelorin::app::qt::Window form;
  QTabBar* const tabs = form.findChild<QTabBar*>("TabControl1Tabs");  // the tabs, by name
  form.show();
  auto settle = [] {
    for (int i = 0; i < 20; ++i) {
      QApplication::processEvents();
      QThread::msleep(10);
    }
  };
  auto shoot = [&](int tab, const char* name) {
    tabs->setCurrentIndex(tab);
    settle();
    form.grab().save(QDir(out).filePath(name));
  };
  shoot(0, "start.png");
  tabs->setCurrentIndex(1);
  form.form().ProgramHexClick();
  shoot(1, "fuses.png");
  tabs->setCurrentIndex(2);
  form.form().UploadClick();
  shoot(2, "flash.png");
  if (argc == 4) form.screen()->grabWindow(0).save(QString::fromLocal8Bit(argv[3]));
  // The flashed echo example greets on the board's COM port 2 s after it
  // started (its first greeting went out while the Flash tab held the port
  // closed).
  auto wait_ms = [](int ms) {
    for (int i = 0; i < ms / 10; ++i) {
      QApplication::processEvents();
      QThread::msleep(10);
    }
  };
  tabs->setCurrentIndex(3);
  wait_ms(2500);
  auto* send_text = form.findChild<QPlainTextEdit*>("MemoTextOut");
  send_text->setFocus();
  auto type = [send_text](Qt::Key key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(send_text, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(send_text, &release);
  };
  for (const QChar c : QString("Hi there")) type(Qt::Key(c.toUpper().unicode()), QString(c));
  type(Qt::Key_Escape, "\x1b");
  type(Qt::Key_Return, "\r");
  wait_ms(1500);
  shoot(3, "terminal.png");
  pelorin::usb::InstallAdapterBackend(pelorin::usb::MakeAbsentAdapterBackend());
  return 0;
}
