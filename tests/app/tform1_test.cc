// The Qt window as its user sees it, offscreen: the controls and their
// places, the tabs, keys, focus and wheel, the "COM" menu's ticks and tips,
// and the commands it runs on a virtual board. What the form does behind
// each control: tests/app/tform1_logic_test.cc.
#include "app/qt/qt_seams.h"
#include "app/qt/window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTextBlock>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>

#include "app/port_selection.h"
#include "isp/running_command.h"
#include "isp/stop_signals.h"
#include "seams/events.h"
#include "seams/file_choice.h"
#include "serial/serial_port.h"
#include "sim/virtual_backend.h"
#include "sim/virtual_board.h"
#include "tests/support/module_reset.h"
#include "tests/support/pty.h"
#include "tests/support/scripted_adapter.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_controls.h"
#include "usb/backend.h"

using pelorin::app::qt::Window;
namespace app = pelorin::app;
namespace serial = pelorin::serial;

namespace {

enum Tab { kStart, kFuses, kFlash, kTerminal };

// What a key press does, for the table of keys per tab.
enum class Effect {
  kFocusLeaves,
  kTabIsTerminal,
  kTyped,
  kEdit4Ok,
  kEdit5Ok,
  kFileAsked,
  kSendBoxesEmptied,
  kFileMenuOpen,
  kClosed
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

// Whether every pixel of `area` in `image` has one colour.
bool Uniform(const QImage& image, const QRect& area) {
  const QRgb first = image.pixel(area.topLeft());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (image.pixel(x, y) != first) return false;
    }
  }
  return true;
}

}  // namespace

class TForm1Test : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<pelorin::testing::TempDir> dir_;
  std::unique_ptr<Window> form_;
  // Its controls, found by name.
  pelorin::testing::WindowControls ui() const {
    return pelorin::testing::WindowControls(form_.get());
  }
  std::filesystem::path old_cwd_;

  // A window whose settings file (PELORIN_SETTINGS) lies in a fresh folder.
  void MakeWindow(std::optional<std::string> settings = std::nullopt) {
    if (settings) dir_->Write("Pelorin.ini", *settings);
    form_ = std::make_unique<Window>();
    form_->show();
  }
  void UseVirtualBoard(const std::string& options = "") {
    std::string error;
    pelorin::usb::InstallAdapterBackend(
        pelorin::sim::MakeVirtualAdapterBackend(dir_->File("board") + ",fast" + options, &error));
    QVERIFY2(pelorin::sim::ActiveVirtualBoard() != nullptr, error.c_str());
  }
  void SelectTab(int tab) { ui().TabBar->setCurrentIndex(tab); }
  template <typename T = QWidget>
  T* Find(const char* name) {
    T* found = form_->findChild<T*>(name);
    if (found == nullptr) qWarning("no control %s", name);
    return found;
  }

 private slots:
  void init() {
    pelorin::testing::ResetModules();
    dir_ = std::make_unique<pelorin::testing::TempDir>();
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_->path());
    // Through Qt's lock: QtTest's watchdog thread reads the environment as
    // each test function starts.
    qputenv("PELORIN_SETTINGS", QByteArray(dir_->File("Pelorin.ini").c_str()));
  }
  void cleanup() {
    form_.reset();
    serial::SerialClose();
    pelorin::seams::SetFileChoiceHandler(nullptr);
    pelorin::seams::SetEventsHandler(nullptr);
    pelorin::usb::InstallAdapterBackend(pelorin::usb::MakeAbsentAdapterBackend());
    std::filesystem::current_path(old_cwd_);
    qunsetenv("PELORIN_SETTINGS");
    qunsetenv("XDG_CONFIG_HOME");
    dir_.reset();
  }

  void startsOnTheStartTabWithNothingOpenAndNoAdapterTraffic() {
    auto script = pelorin::testing::InstallScriptedAdapter();
    MakeWindow();
    QCOMPARE(form_->windowTitle(), QString("Quorvel  Pelorin"));
    QCOMPARE(ui().TabBar->currentIndex(), int(kStart));
    QVERIFY(ui().PanelStart->isVisible());
    QVERIFY(!ui().PanelProgram->isVisible());
    QVERIFY(!ui().PanelUpload->isVisible());
    QVERIFY(!ui().PanelTerminal->isVisible());
    QCOMPARE(ui().Image1->pixmap().size(), QSize(388, 314));
    QVERIFY(!ui().Timer1->isActive());
    QVERIFY(!PortOpen());
    QCOMPARE(ui().BaudSel->currentText(), QString("9600"));
    QVERIFY(script->calls.empty());
    // Fixed border: the window cannot be resized.
    QCOMPARE(form_->minimumSize(), form_->maximumSize());
    QCOMPARE(form_->centralWidget()->size(), QSize(509, 362));
  }

  void aboutBoxNamesTheToolAndItsVersion() {
    MakeWindow();
    QString text;
    QTimer::singleShot(0, [&text] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      text = box->text();
      box->accept();
    });
    ui().ber1->trigger();
    QVERIFY2(text.contains("Pelorin") && text.contains(PELORIN_VERSION), qPrintable(text));
  }

  void aboutBoxIsPlainWithoutIconAndWithOneOkButton() {
    MakeWindow();
    QMessageBox::Icon icon = QMessageBox::Information;
    bool pixmap_null = false;
    QFont text_font;
    QList<QAbstractButton*> buttons;
    QMessageBox::StandardButton ok = QMessageBox::NoButton;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      icon = box->icon();
      pixmap_null = box->iconPixmap().isNull();
      if (auto* text = box->findChild<QLabel*>("qt_msgbox_label")) text_font = text->font();
      buttons = box->buttons();
      if (!buttons.isEmpty()) ok = box->standardButton(buttons.front());
      box->accept();
    });
    Find<QMenu>("Hilfe1")->findChild<QAction*>("ber1")->trigger();
    QCOMPARE(icon, QMessageBox::NoIcon);
    QVERIFY(pixmap_null);
    QCOMPARE(text_font, form_->font());  // the window's font, not the toolkit's
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(ok, QMessageBox::Ok);
  }

  // Every named control sits where the window definition puts it, in the
  // parent it names.
  void controlsSitAtTheirPlaces_data() {
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("rect");  // width -1: a label, sized to its text
    auto row = [](const char* name, const char* parent, int left, int top, int width = -1,
                  int height = -1) {
      QTest::newRow(name) << QString(parent) << QRect(left, top, width, height);
    };
    row("TabControl1", "ClientArea", 0, 0, 521, 385);
    row("PanelStart", "TabControl1", 0, 24, 465, 345);
    row("PanelProgram", "TabControl1", 8, 32, 473, 289);
    row("PanelUpload", "TabControl1", 16, 24, 505, 337);
    row("PanelTerminal", "TabControl1", 8, 32, 473, 305);
    row("Image1", "PanelStart", 32, 16, 393, 329);
    row("GroupBox1", "PanelProgram", 24, 24, 425, 121);
    row("ProgramHex", "GroupBox1", 24, 40, 201, 33);
    row("Edit4", "GroupBox1", 312, 52, 73, 21);
    row("GroupBox2", "PanelProgram", 24, 168, 425, 121);
    row("ButtonKal", "GroupBox2", 24, 40, 201, 33);
    row("Edit5", "GroupBox2", 312, 44, 73, 21);
    row("Memo1", "PanelUpload", 16, 16, 457, 225);
    row("ProgressBar2", "PanelUpload", 16, 264, 441, 17);
    row("Upload", "PanelUpload", 16, 296, 121, 33);
    row("Edit6", "PanelUpload", 352, 304, 73, 21);
    row("Label8", "PanelTerminal", 16, 4);
    row("Label9", "PanelTerminal", 112, 4);
    row("Label10", "PanelTerminal", 16, 156);
    row("Label11", "PanelTerminal", 224, 156);
    row("Label2", "PanelTerminal", 400, 65);
    row("MemoBinOut", "PanelTerminal", 16, 24, 81, 121);
    row("MemoTextOut", "PanelTerminal", 16, 176, 185, 121);
    row("MemoBinIn", "PanelTerminal", 112, 24, 273, 121);
    row("MemoTextIn", "PanelTerminal", 216, 176, 169, 121);
    row("Clear", "PanelTerminal", 392, 240, 73, 25);
    row("BaudSel", "PanelTerminal", 400, 36, 57, 21);
  }
  void controlsSitAtTheirPlaces() {
    QFETCH(QString, parent);
    QFETCH(QRect, rect);
    MakeWindow();
    auto* control = Find(QTest::currentDataTag());
    QVERIFY(control != nullptr);
    QCOMPARE(control->parentWidget()->objectName(), parent);
    if (rect.width() < 0) {
      QCOMPARE(control->pos(), rect.topLeft());
      QCOMPARE(control->size(), control->sizeHint());
    } else {
      QCOMPARE(control->geometry(), rect);
    }
  }

  // The page under the tabs has a frame on its left and top edges (its right
  // and bottom edges lie outside the window), and the Start picture lies on
  // it without a rectangle of another shade.
  void startPageIsFramedAndThePictureLiesOnIt() {
    MakeWindow();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    auto* tabs = Find("TabControl1");
    auto* strip = Find<QTabBar>("TabControl1Tabs");
    const QImage shot = tabs->grab().toImage();
    const int frame_top =
        strip->height() - tabs->style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, tabs);
    const QRgb page = shot.pixel(12, frame_top + 8);
    QVERIFY(Uniform(shot, QRect(8, frame_top + 8, 16, 300)));     // inside the page
    QVERIFY(shot.pixel(0, frame_top + 100) != page);              // left edge
    QVERIFY(shot.pixel(strip->width() + 20, frame_top) != page);  // top edge, right of the tabs
    const QPoint picture = Find("Image1")->mapTo(tabs, QPoint(0, 0));
    QCOMPARE(QColor(shot.pixel(picture + QPoint(2, 2))), QColor(page));
  }

  // The wheel over the tabs neither changes the tab nor touches the port.
  void wheelOverTheTabsChangesNothing() {
    pelorin::testing::PseudoTerminal com3(3);
    MakeWindow();  // no settings file: COM3
    auto* strip = Find<QTabBar>("TabControl1Tabs");
    for (int tab : {kTerminal, kStart, kFlash, kFuses, kTerminal}) {
      SelectTab(tab);
      const int handle = serial::SerialHandle;
      for (int delta : {120, -120, 120, -120}) {
        const QPointF at = strip->tabRect(tab).center();
        QWheelEvent wheel(at, strip->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(strip, &wheel);
        QCOMPARE(strip->currentIndex(), tab);
        QCOMPARE(serial::SerialHandle, handle);
      }
    }
  }

  // Enabling Timer1 while it runs leaves its countdown alone.
  void enablingTheRunningTimerKeepsItsCountdown_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("then");  // a tab, or -1: a change of the baud rate
    QTest::newRow("Flash, then Terminal") << int(kFlash) << int(kTerminal);
    QTest::newRow("Terminal, then Flash") << int(kTerminal) << int(kFlash);
    QTest::newRow("Terminal, then baud") << int(kTerminal) << -1;
    QTest::newRow("Flash, then baud") << int(kFlash) << -1;
  }
  void enablingTheRunningTimerKeepsItsCountdown() {
    QFETCH(int, first);
    QFETCH(int, then);
    MakeWindow("COM0\r\n");  // no port to open
    auto* timer = Find<QTimer>("Timer1");
    SelectTab(first);
    QVERIFY(timer->isActive());
    QThread::msleep(40);  // no events: no tick
    const int before = timer->remainingTime();
    if (then < 0) {
      Find<QComboBox>("BaudSel")->setEditText("19200");
    } else {
      SelectTab(then);
    }
    QVERIFY(timer->isActive());
    QVERIFY2(
        timer->remainingTime() <= before,
        qPrintable(QString("%1 ms left before, %2 after").arg(before).arg(timer->remainingTime())));
  }

  // An unticked item of the "COM" menu shows nothing where a ticked one
  // shows its tick.
  void comMenuShowsOnlyTheTick() {
    pelorin::testing::PseudoTerminal com3(3);
    MakeWindow();
    Find<QMenu>("COM1")->findChild<QAction*>("COM31")->trigger();
    auto* menu = Find<QMenu>("COM1");
    menu->popup(form_->mapToGlobal(QPoint(40, 0)));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    const QImage shot = menu->grab().toImage();
    menu->hide();
    for (QAction* item : menu->actions()) {
      const QRect row = menu->actionGeometry(item);
      // The tick column: as wide as most of the row is high, at its left.
      const QRect tick(row.left() + 1, row.top() + 1, row.height() * 3 / 4, row.height() - 2);
      QVERIFY2(Uniform(shot, tick) != item->isChecked(), qPrintable(item->text()));
    }
  }

  void comMenuMarksAPortThatOpensAndClearsOneThatFails() {
    pelorin::testing::PseudoTerminal com2(2);
    qputenv("PELORIN_COM4", QByteArray((dir_->path() / "no-such-device").c_str()));
    MakeWindow();
    ui().ComItems[1]->trigger();
    QCOMPARE(app::SelectedPort, 2);
    QVERIFY(PortOpen());
    QVERIFY(ui().ComItems[1]->isChecked());

    {
      const StandardErrorTo quiet(dir_->File("stderr"));
      ui().ComItems[3]->trigger();
    }
    qunsetenv("PELORIN_COM4");
    QCOMPARE(app::SelectedPort, 0);
    QVERIFY(!PortOpen());
    for (QAction* item : ui().ComItems) QVERIFY(!item->isChecked());
    // The item's tip and status tip say why; its caption stays as it is.
    const QString reason =
        QString::fromStdString(dir_->File("no-such-device") + "): no such device");
    QVERIFY2(ui().ComItems[3]->toolTip().endsWith(reason), qPrintable(ui().ComItems[3]->toolTip()));
    QCOMPARE(ui().ComItems[3]->statusTip(), ui().ComItems[3]->toolTip());
    QCOMPARE(ui().ComItems[3]->text(), QString("COM4:"));
  }

  // The fuse buttons' results show in the fields beside them.
  void fuseButtonsShowTheirResultsBesideThem() {
    UseVirtualBoard();
    MakeWindow();
    SelectTab(kFuses);
    QTest::mouseClick(ui().ButtonKal, Qt::LeftButton);
    QCOMPARE(ui().Edit5->text(), QString(" ok "));
    QCOMPARE(ui().Edit4->text(), QString(" "));
    QTest::mouseClick(ui().ProgramHex, Qt::LeftButton);
    QCOMPARE(ui().Edit4->text(), QString(" ok "));
    QCOMPARE(ui().Edit5->text(), QString(" "));
  }

  void uploadButtonProgramsTheChosenFileAndKeepsOtherCommandsOut() {
    UseVirtualBoard();
    const std::string hex =
        dir_->Write("p.hex", ":100000000C945C000C9479000C9479000C947900A9\r\n:00000001FF\r\n");
    std::string asked;
    pelorin::seams::SetFileChoiceHandler([hex, &asked](const std::string& pattern) {
      asked = pattern;
      return std::optional(hex);
    });
    MakeWindow();
    SelectTab(kFlash);
    int event_points = 0;
    pelorin::seams::SetEventsHandler([&] {
      ++event_points;
      // While the upload runs, the commands and the tabs are out of reach.
      QVERIFY(!ui().Upload->isEnabled());
      QVERIFY(!ui().ProgramHex->isEnabled());
      QVERIFY(!ui().TabBar->isEnabled());
      QVERIFY(!ui().COM1->menuAction()->isEnabled());
      QVERIFY(!Find<QAction>("ber1")->isEnabled());  // about... waits too
      QVERIFY(ui().beenden1->isEnabled());           // answered: closeOrEndDuringAnUpload...
      QTest::mouseClick(ui().Upload, Qt::LeftButton);
      form_->form().UploadClick();  // even called directly, a second run does not start
      QCoreApplication::processEvents();
    });
    QTest::mouseClick(ui().Upload, Qt::LeftButton);
    QCOMPARE(ui().Edit6->text(), QString("  ok  "));
    QCOMPARE(asked, std::string("*.hex"));
    QCOMPARE(event_points, 4);  // entry twice, " ........", one page
    QCOMPARE(ui().Memo1->document()->findBlockByNumber(1).text(),
             QString("0000  0C 94 5C 00 0C 94 79 00 0C 94 79 00 0C 94 79 00"));
    QVERIFY(ui().Upload->isEnabled());
    QVERIFY(ui().TabBar->isEnabled());
    QVERIFY(!pelorin::isp::CommandRunning());
  }

  // The commands disable their buttons while they run; when one ends, the
  // focus is back on the button that was pressed, not in a result field.
  void focusGoesBackToThePressedButtonAfterEachCommand_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("chosen");  // the file dialog gives a file
    QTest::addColumn<bool>("active");  // the window is active when pressed
    QTest::newRow("ProgramHex") << int(kFuses) << "ProgramHex" << true << true;
    QTest::newRow("ButtonKal") << int(kFuses) << "ButtonKal" << true << true;
    QTest::newRow("Upload") << int(kFlash) << "Upload" << true << true;
    QTest::newRow("Upload, dialog cancelled") << int(kFlash) << "Upload" << false << true;
    // A press that reaches the window before its activation does (a key
    // after a dialog closed, a click the desktop has not yet answered).
    QTest::newRow("ButtonKal, window not yet active")
        << int(kFuses) << "ButtonKal" << true << false;
    QTest::newRow("Upload, dialog cancelled, window not yet active")
        << int(kFlash) << "Upload" << false << false;
  }
  void focusGoesBackToThePressedButtonAfterEachCommand() {
    QFETCH(int, tab);
    QFETCH(QString, button);
    QFETCH(bool, chosen);
    QFETCH(bool, active);
    UseVirtualBoard();
    const std::string hex = dir_->Write("p.hex", ":0100000000FF\r\n:00000001FF\r\n");
    bool asked = false;
    pelorin::seams::SetFileChoiceHandler([&](const std::string&) {
      asked = true;
      return chosen ? std::optional(hex) : std::nullopt;
    });
    MakeWindow();
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    SelectTab(tab);
    auto* pressed = Find<QPushButton>(qPrintable(button));
    if (!active) {
      pressed->setFocus();
      QApplication::setActiveWindow(nullptr);
    }
    QTest::mouseClick(pressed, Qt::LeftButton);
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QCOMPARE(asked, button == "Upload");
    QCOMPARE(QApplication::focusWidget(), pressed);
    // A Space goes to the button again, not into a field.
    for (const char* field : {"Edit4", "Edit5", "Edit6"}) QVERIFY(!Find(field)->hasFocus());
  }

  // The tab keys, from a send box or the window, change the tab as a click
  // does: the port opens and closes, Timer1 starts and stops, and the key
  // sends nothing on the port.
  void tabKeysSwitchTabsAsAClickWould_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("port");
    QTest::addColumn<bool>("timer");
    const int ctrl = Qt::ControlModifier;
    const int shift = Qt::ShiftModifier;
    QTest::newRow("Ctrl+Tab, Start to Fuses")
        << int(kStart) << int(Qt::Key_Tab) << ctrl << int(kFuses) << false << false;
    QTest::newRow("Ctrl+Tab, Terminal to Start")
        << int(kTerminal) << int(Qt::Key_Tab) << ctrl << int(kStart) << true << false;
    QTest::newRow("Ctrl+Shift+Tab, Start to Terminal")
        << int(kStart) << int(Qt::Key_Backtab) << (ctrl | shift) << int(kTerminal) << true << true;
    QTest::newRow("Ctrl+Shift+Tab, Terminal to Flash")
        << int(kTerminal) << int(Qt::Key_Backtab) << (ctrl | shift) << int(kFlash) << false << true;
    QTest::newRow("Ctrl+PgDn, Flash to Terminal")
        << int(kFlash) << int(Qt::Key_PageDown) << ctrl << int(kTerminal) << true << true;
    QTest::newRow("Ctrl+PgDn, Terminal to Start")
        << int(kTerminal) << int(Qt::Key_PageDown) << ctrl << int(kStart) << true << false;
    QTest::newRow("Ctrl+PgUp, Terminal to Flash")
        << int(kTerminal) << int(Qt::Key_PageUp) << ctrl << int(kFlash) << false << true;
    QTest::newRow("Ctrl+PgUp, Fuses to Start")
        << int(kFuses) << int(Qt::Key_PageUp) << ctrl << int(kStart) << false << false;
  }
  void tabKeysSwitchTabsAsAClickWould() {
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, to);
    QFETCH(bool, port);
    QFETCH(bool, timer);
    pelorin::testing::PseudoTerminal com3(3);
    MakeWindow();  // no settings file: COM3
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    SelectTab(from);
    QWidget* target = form_.get();
    if (from == kTerminal) {
      ui().MemoTextOut->setFocus();
      target = ui().MemoTextOut;
    }
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(ui().TabBar->currentIndex(), to);
    QCOMPARE(PortOpen(), port);
    QCOMPARE(ui().Timer1->isActive(), timer);
    QVERIFY(ui().PanelTerminal->isVisible() == (to == kTerminal));
    if (from == kTerminal) QVERIFY(com3.Received(1, 50).empty());
  }

  // The keys per tab, with the control that has the focus, and what each
  // does: Tab and Shift+Tab leave the listing (Ctrl+Tab still changes the
  // tab, and the listing stays editable), Enter and Space press a focused
  // button, Alt+F opens the File menu, Ctrl+Q ends the window.
  void keysDoWhatDesktopUsersExpect_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("effect");
    const int none = Qt::NoModifier;
    QTest::newRow("Flash: Tab out of Memo1")
        << int(kFlash) << "Memo1" << int(Qt::Key_Tab) << none << int(Effect::kFocusLeaves);
    QTest::newRow("Flash: Shift+Tab out of Memo1")
        << int(kFlash) << "Memo1" << int(Qt::Key_Backtab) << int(Qt::ShiftModifier)
        << int(Effect::kFocusLeaves);
    QTest::newRow("Flash: Ctrl+Tab in Memo1 goes to Terminal")
        << int(kFlash) << "Memo1" << int(Qt::Key_Tab) << int(Qt::ControlModifier)
        << int(Effect::kTabIsTerminal);
    QTest::newRow("Flash: a letter in Memo1 is typed")
        << int(kFlash) << "Memo1" << int(Qt::Key_X) << none << int(Effect::kTyped);
    for (const auto& [name, key] : {std::pair{"Enter", Qt::Key_Return}, {"Space", Qt::Key_Space}}) {
      QTest::addRow("Fuses: %s on ProgramHex", name)
          << int(kFuses) << "ProgramHex" << int(key) << none << int(Effect::kEdit4Ok);
      QTest::addRow("Fuses: %s on ButtonKal", name)
          << int(kFuses) << "ButtonKal" << int(key) << none << int(Effect::kEdit5Ok);
      QTest::addRow("Flash: %s on Upload", name)
          << int(kFlash) << "Upload" << int(key) << none << int(Effect::kFileAsked);
      QTest::addRow("Terminal: %s on Clear", name)
          << int(kTerminal) << "Clear" << int(key) << none << int(Effect::kSendBoxesEmptied);
    }
    for (const int tab : {int(kStart), int(kFuses), int(kFlash), int(kTerminal)}) {
      QTest::addRow("tab %d: Alt+F", tab)
          << tab << "" << int(Qt::Key_F) << int(Qt::AltModifier) << int(Effect::kFileMenuOpen);
      QTest::addRow("tab %d: Ctrl+Q", tab)
          << tab << "" << int(Qt::Key_Q) << int(Qt::ControlModifier) << int(Effect::kClosed);
    }
  }
  void keysDoWhatDesktopUsersExpect() {
    QFETCH(int, tab);
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, effect);
    const int effect_value = effect;
    UseVirtualBoard();
    bool asked = false;
    pelorin::seams::SetFileChoiceHandler([&asked](const std::string&) {
      asked = true;
      return std::optional<std::string>();
    });
    MakeWindow("COM0\r\n");
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    SelectTab(tab);
    QWidget* target = form_.get();
    if (!focus.isEmpty()) {
      target = Find(qPrintable(focus));
      target->setFocus();
      QVERIFY(target->hasFocus());
    }
    ui().MemoBinOut->setPlainText("12");
    const QString listing = ui().Memo1->toPlainText();
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    switch (static_cast<Effect>(effect_value)) {
      case Effect::kFocusLeaves:
        QVERIFY(!ui().Memo1->hasFocus());
        QCOMPARE(ui().Memo1->toPlainText(), listing);  // no tab character typed
        QCOMPARE(ui().TabBar->currentIndex(), tab);
        break;
      case Effect::kTabIsTerminal:
        QCOMPARE(ui().TabBar->currentIndex(), int(kTerminal));
        QCOMPARE(ui().Memo1->toPlainText(), listing);
        break;
      case Effect::kTyped:
        QCOMPARE(ui().Memo1->toPlainText(), "x" + listing);
        break;
      case Effect::kEdit4Ok:
        QCOMPARE(ui().Edit4->text(), QString(" ok "));
        break;
      case Effect::kEdit5Ok:
        QCOMPARE(ui().Edit5->text(), QString(" ok "));
        break;
      case Effect::kFileAsked:
        QVERIFY(asked);
        break;
      case Effect::kSendBoxesEmptied:
        QCOMPARE(ui().MemoBinOut->toPlainText(), QString());
        break;
      case Effect::kFileMenuOpen: {
        auto* menu = Find<QMenu>("Datei");
        QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }));
        QCOMPARE(QApplication::activePopupWidget(), menu);
        menu->hide();
        break;
      }
      case Effect::kClosed:
        QVERIFY(!form_->isVisible());
        QCOMPARE(pelorin::testing::ReadText(dir_->path() / "Pelorin.ini"), std::string("COM0\r\n"));
        break;
    }
  }

  // The Terminal tab's Tab order follows its layout, row by row: send
  // bytes, receive bytes, the baud box, then send text, receive text, Clear.
  void terminalTabOrderFollowsTheLayout() {
    MakeWindow("COM0\r\n");
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    SelectTab(kTerminal);
    ui().MemoBinOut->setFocus();
    QStringList order{"MemoBinOut"};
    for (int i = 0; i < 5; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* focused = QApplication::focusWidget();
      // The baud box's text field is the box's.
      if (focused != nullptr && focused->parentWidget() == ui().BaudSel) focused = ui().BaudSel;
      order << (focused == nullptr ? QString("(none)") : focused->objectName());
    }
    QCOMPARE(order, (QStringList{"MemoBinOut", "MemoBinIn", "BaudSel", "MemoTextOut", "MemoTextIn",
                                 "Clear"}));
  }

  // "about..." during an upload waits: the item is out of reach, and called
  // anyway it shows no box while the upload goes on.
  void aboutWaitsDuringAnUpload() {
    UseVirtualBoard();
    const std::string hex =
        dir_->Write("p.hex", ":0100000000FF\r\n:0101000000FE\r\n:00000001FF\r\n");
    pelorin::seams::SetFileChoiceHandler([hex](const std::string&) { return std::optional(hex); });
    MakeWindow();
    SelectTab(kFlash);
    bool boxed = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, [&boxed] {
      if (auto* box = QApplication::activeModalWidget()) {
        boxed = true;
        box->close();
      }
    });
    watch.start(1);
    QList<int> pages;
    pelorin::seams::SetEventsHandler([&] {
      QVERIFY(!Find<QAction>("ber1")->isEnabled());
      Find<QAction>("ber1")->trigger();
      form_->form().ber1Click();
      QCoreApplication::processEvents();
      pages << Find<QProgressBar>("ProgressBar2")->value();
    });
    QTest::mouseClick(ui().Upload, Qt::LeftButton);
    QVERIFY(!boxed);
    QCOMPARE(ui().Edit6->text(), QString("  ok  "));
    QCOMPARE(pages.last(), 2);  // the pages went on: both written
    QVERIFY(Find<QAction>("ber1")->isEnabled());
  }

  // The close button, "End" and Ctrl+Q during an upload on the virtual
  // board: the upload stops at its next burst, the board's log ends with
  // its release, the event loop ends with 1, and standard error says what
  // the flash now holds.
  void closeOrEndDuringAnUploadReleasesTheBoardAndEndsTheWindow_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("the close button") << "close";
    QTest::newRow("File, End") << "End";
    QTest::newRow("Ctrl+Q") << "Ctrl+Q";
  }
  void closeOrEndDuringAnUploadReleasesTheBoardAndEndsTheWindow() {
    QFETCH(QString, how);
    UseVirtualBoard();
    const std::string hex =
        dir_->Write("p.hex", ":0100000000FF\r\n:0101000000FE\r\n:0102000000FD\r\n:00000001FF\r\n");
    pelorin::seams::SetFileChoiceHandler([hex](const std::string&) { return std::optional(hex); });
    MakeWindow();
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    SelectTab(kFlash);
    int event_points = 0;
    pelorin::seams::SetEventsHandler([&] {
      if (++event_points == 4) {  // after the first page
        if (how == "close") {
          QVERIFY(!form_->close());  // answered, not yet done
        } else if (how == "End") {
          ui().beenden1->trigger();
        } else {
          QTest::keyClick(form_.get(), Qt::Key_Q, Qt::ControlModifier);
        }
      }
      QCoreApplication::processEvents();
    });
    const std::string err = dir_->File("stderr");
    int status = -1;
    {
      const StandardErrorTo capture(err);
      QTimer::singleShot(0, [this] { QTest::mouseClick(ui().Upload, Qt::LeftButton); });
      // Should the window never end the loop, the test fails rather than
      // hangs.
      QTimer never_ended;
      never_ended.setSingleShot(true);
      connect(&never_ended, &QTimer::timeout, [] { QCoreApplication::exit(-2); });
      never_ended.start(60000);
      status = QCoreApplication::exec();  // ended by the window
    }
    QCOMPARE(status, 1);
    QCOMPARE(ui().Edit6->text(), QString(" Fehler"));
    std::vector<std::string> log;
    std::istringstream in(pelorin::testing::ReadText(dir_->path() / "board/events.log"));
    for (std::string line; std::getline(in, line);) log.push_back(line);
    QCOMPARE(log, (std::vector<std::string>{"enable", "erase", "page 0x0000", "release"}));
    QCOMPARE(pelorin::testing::ReadText(err),
             std::string("pelorin: the window was closed during the upload: it stopped after page "
                         "1 of 3 and released the board; its flash is now partly written\n"));
    QCOMPARE(pelorin::testing::ReadText(dir_->path() / "Pelorin.ini"), std::string("COM3\r\n"));
  }

  // While a command runs the tab keys change nothing.
  void tabKeysWaitForARunningCommand() {
    UseVirtualBoard();
    const std::string hex = dir_->Write("p.hex", ":0100000000FF\r\n:00000001FF\r\n");
    pelorin::seams::SetFileChoiceHandler([hex](const std::string&) { return std::optional(hex); });
    MakeWindow();
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    SelectTab(kFlash);
    int tries = 0;
    pelorin::seams::SetEventsHandler([&] {
      ++tries;
      QTest::keyClick(form_.get(), Qt::Key_Tab, Qt::ControlModifier);
      QTest::keyClick(form_.get(), Qt::Key_PageUp, Qt::ControlModifier);
      QCOMPARE(ui().TabBar->currentIndex(), int(kFlash));
    });
    form_->form().UploadClick();
    QVERIFY(tries > 0);
    QCOMPARE(ui().Edit6->text(), QString("  ok  "));
    QCOMPARE(ui().TabBar->currentIndex(), int(kFlash));
  }

  // The adapter pulled in the middle of a page's write: the write's failure
  // is the one box; the release that follows finds no adapter and says so on
  // standard error only.
  void anAdapterPulledMidUploadShowsOneBox() {
    UseVirtualBoard(",unplug-after-bytes=20000");
    const std::string hex =
        dir_->Write("p.hex", ":100000000C945C000C9479000C9479000C947900A9\r\n:00000001FF\r\n");
    MakeWindow();
    pelorin::app::BindQtSeams(
        form_.get());  // the window's boxes, and its file choice, replaced here
    pelorin::seams::SetFileChoiceHandler([hex](const std::string&) { return std::optional(hex); });
    SelectTab(kFlash);
    QStringList boxes;
    QTimer dismiss;
    connect(&dismiss, &QTimer::timeout, [&boxes] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        boxes << box->text();
        box->accept();
      }
    });
    dismiss.start(5);
    const std::string err = dir_->File("stderr");
    {
      const StandardErrorTo capture(err);
      QTest::mouseClick(ui().Upload, Qt::LeftButton);
    }
    pelorin::app::UnbindQtSeams();
    QCOMPARE(boxes, QStringList{"FT_Write - General IO error..."});
    QCOMPARE(ui().Edit6->text(), QString(" Fehler"));
    const std::string said = pelorin::testing::ReadText(err);
    QVERIFY2(said.find("pelorin: the board could not be released after that failure: FT_Open - "
                       "Device not found...\n") != std::string::npos,
             said.c_str());
  }

  void stopSignalDuringAnUploadReleasesTheBoardThenWritesTheSettings() {
    UseVirtualBoard();
    const std::string hex = dir_->Write("p.hex",
                                        ":0100000000FF\r\n:0101000000FE\r\n:0102000000FD\r\n"
                                        ":00000001FF\r\n");
    pelorin::seams::SetFileChoiceHandler([hex](const std::string&) { return std::optional(hex); });
    MakeWindow();
    form_->WatchStopSignals();
    SelectTab(kFlash);
    int event_points = 0;
    pelorin::seams::SetEventsHandler([&] {
      if (++event_points == 4) std::raise(SIGTERM);  // after the first page
      QCoreApplication::processEvents();
    });
    QTest::mouseClick(ui().Upload, Qt::LeftButton);
    QCOMPARE(ui().Edit6->text(), QString(" Fehler"));
    std::vector<std::string> log;
    std::istringstream in(pelorin::testing::ReadText(dir_->path() / "board/events.log"));
    for (std::string line; std::getline(in, line);) log.push_back(line);
    QCOMPARE(log, (std::vector<std::string>{"enable", "erase", "page 0x0000", "release"}));
    QCOMPARE(pelorin::testing::ReadText(dir_->path() / "Pelorin.ini"), std::string("COM3\r\n"));
    QCOMPARE(pelorin::isp::CaughtStopSignal(), SIGTERM);
  }
};

QTEST_MAIN(TForm1Test)
#include "tform1_test.moc"
