// The window on the real adapter path: run by ctest inside
// pelorin-usb-board, with the real backend (libftdi, libusb) and the board on
// the virtual USB bus, whose directory PELORIN_USB_BOARD_DIR names. It
// presses "HEX  >  Flash", talks to the flashed program on the Terminal tab
// through the tty of the board's adapter, and, run on a bus with a fault
// (PELORIN_USB_BOARD_FAULT: busy or no-permission), reads the reason under
// the failed open's error box.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QtTest>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/port_notes.h"
#include "app/port_selection.h"
#include "app/qt/qt_seams.h"
#include "app/qt/window.h"
#include "isp/running_command.h"
#include "seams/error_box.h"
#include "seams/file_choice.h"
#include "serial/serial_port.h"
#include "tests/support/child_process.h"
#include "tests/support/full_pipe.h"
#include "tests/support/running_board.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_controls.h"
#include "usb/backend.h"
#include "usb/ftdi_backend.h"

namespace {

enum Tab { kStart, kFuses, kFlash, kTerminal };

QString Joined(const pelorin::app::ReceiveBox* box) {
  QString text;
  for (int i = 0; i < box->LineCount(); ++i) text += box->LineText(i);
  return text;
}

}  // namespace

class UsbBoardWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    pelorin::usb::InstallAdapterBackend(pelorin::usb::MakeFtdiAdapterBackend());
    // No settings file. Through Qt's lock: QtTest's watchdog thread reads the
    // environment as each test function starts.
    qputenv("PELORIN_SETTINGS", QByteArray(dir_.File("Pelorin.ini").c_str()));
  }
  void cleanup() {
    pelorin::serial::SerialClose();
    pelorin::seams::SetFileChoiceHandler(nullptr);
    pelorin::seams::SetErrorBoxHandler(nullptr);
    pelorin::app::UnbindQtSeams();
    pelorin::app::ResetPortSelection();
    pelorin::usb::InstallAdapterBackend(pelorin::usb::MakeAbsentAdapterBackend());
    qunsetenv("PELORIN_SETTINGS");
  }

  void uploadButtonProgramsTheBoardThroughTheRealBackend() {
    const char* board = std::getenv("PELORIN_USB_BOARD_DIR");
    QVERIFY2(board != nullptr, "run inside pelorin-usb-board with PELORIN_USB_BOARD_DIR set");
    if (std::getenv("PELORIN_USB_BOARD_FAULT") != nullptr) QSKIP("a bus with a fault");
    const std::string hex =
        dir_.Write("p.hex", ":100000000C945C000C9479000C9479000C947900A9\r\n:00000001FF\r\n");
    pelorin::seams::SetFileChoiceHandler([hex](const std::string&) { return std::optional(hex); });
    auto form = std::make_unique<pelorin::app::qt::Window>();
    form->show();
    const pelorin::testing::WindowControls controls(form.get());
    controls.TabBar->setCurrentIndex(kFlash);
    QTest::mouseClick(controls.Upload, Qt::LeftButton);
    QCOMPARE(controls.Edit6->text(), QString("  ok  "));
    QCOMPARE(pelorin::usb::LastOpenFailure().reason, pelorin::usb::OpenFailureReason::kNone);
    const auto flash = pelorin::testing::ReadBytes(std::string(board) + "/flash.bin");
    QCOMPARE(flash.size(), std::size_t{131072});
    QCOMPARE(int(flash[0x00]), 0x0C);
    QCOMPARE(int(flash[0x0F]), 0x00);
    QCOMPARE(int(flash[0x10]), 0xFF);
    QVERIFY(!pelorin::isp::CommandRunning());
  }

  void terminalTabTalksToTheFlashedProgramWithNoPortChosenByHand() {
    if (std::getenv("PELORIN_USB_BOARD_FAULT") != nullptr) QSKIP("a bus with a fault");
    const std::string hex = pelorin::testing::BuildExample(dir_, "echo");
    QVERIFY(!hex.empty());
    pelorin::seams::SetFileChoiceHandler([hex](const std::string&) { return std::optional(hex); });
    pelorin::app::qt::Window form;
    const pelorin::testing::WindowControls ui(&form);
    form.show();
    ui.TabBar->setCurrentIndex(kFlash);
    QTest::mouseClick(ui.Upload, Qt::LeftButton);
    QCOMPARE(ui.Edit6->text(), QString("  ok  "));
    // The first start's COM3 is the tty of the board's adapter.
    ui.TabBar->setCurrentIndex(kTerminal);
    QVERIFY(ui.ComItems[2]->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(Joined(ui.MemoTextIn).contains("each byte comes back plus one"),
                             10000);
    QTest::keyClicks(ui.MemoTextOut, "HAL");
    QTRY_VERIFY_WITH_TIMEOUT(Joined(ui.MemoTextIn).endsWith("IBM"), 5000);
    // The menu names the device behind the board's port.
    ui.COM1->popup(QPoint(0, 0));
    ui.COM1->hide();
    QCOMPARE(ui.ComItems[2]->toolTip(),
             QString("/dev/ttyUSB0: FTDI FT232R USB UART, serial PL4R7N01, the board's port"));
  }

  void failedOpenBoxShowsTheReasonUnderItsText() {
    const char* fault = std::getenv("PELORIN_USB_BOARD_FAULT");
    if (fault == nullptr) QSKIP("run on a bus with PELORIN_USB_BOARD_FAULT=busy or no-permission");
    const QString reason = std::string(fault) == "busy"
                               ? "is plugged in, but another program holds it"
                               : "is plugged in, but this user may not open it: install the udev "
                                 "rule 60-pelorin.rules";
    pelorin::app::qt::Window form;
    const pelorin::testing::WindowControls ui(&form);
    // As the window's program binds it (app/main.cc), with the real backend's
    // reason.
    pelorin::app::BindQtSeams(&form, [](const std::string& text) {
      return pelorin::app::AdapterOpenNote(text, pelorin::usb::LastOpenFailure());
    });
    form.show();
    ui.TabBar->setCurrentIndex(kFuses);
    QStringList texts, notes;
    // Each box as it comes up: its texts, then OK.
    QTimer dismiss;
    connect(&dismiss, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      texts << box->text();
      notes << box->informativeText();
      box->accept();
    });
    dismiss.start(20);
    QTest::mouseClick(ui.ButtonKal, Qt::LeftButton);
    dismiss.stop();
    QVERIFY(!texts.isEmpty());
    QCOMPARE(texts.front(), QString("FT_Open - Device not found..."));
    QVERIFY2(notes.front().contains(reason), qPrintable(notes.front()));
    QVERIFY(notes.front().contains("/dev/bus/usb/001/002"));
    QCOMPARE(ui.Edit5->text(), QString("Fehler"));
  }

  // Two programs on the board's adapter, the window one of them: a second
  // program's command (the command line, or another window: this program
  // run as secondWindowOnTheBoardsAdapter) is refused naming the holder and
  // touches nothing; the holder's result is true; the second works once
  // the first has ended.
  void aSecondProgramIsRefusedWhileTheWindowsCommandHoldsTheAdapter() {
    const char* board = std::getenv("PELORIN_USB_BOARD_DIR");
    QVERIFY(board != nullptr);
    if (std::getenv("PELORIN_USB_BOARD_FAULT") != nullptr) QSKIP("a bus with a fault");
    if (std::getenv("PELORIN_EXPECT_HOLDER") != nullptr) QSKIP("the second window's run");
    const std::string hex = dir_.Write("two.hex", PagesFile(8));
    pelorin::app::qt::Window form;
    const pelorin::testing::WindowControls ui(&form);
    // As the window's program binds them; the boxes recorded in place of
    // shown, the file chosen.
    pelorin::app::BindQtSeams(&form);
    pelorin::seams::SetFileChoiceHandler([hex](const std::string&) { return std::optional(hex); });
    std::vector<std::string> boxes;
    pelorin::seams::SetErrorBoxHandler([&](const std::string& text) { boxes.push_back(text); });
    form.show();
    ui.TabBar->setCurrentIndex(kFlash);
    const std::string holder = "pelorin, process " + std::to_string(::getpid());
    // At the upload's first pending events, with its command running: the
    // command line's info and a second window's fuse and upload buttons.
    int cli_status = -1, window_status = -1;
    QTimer::singleShot(0, [&] {
      QVERIFY(pelorin::isp::CommandRunning());
      cli_status = Cli("info");
      window_status = SecondWindow(holder);
    });
    QTest::mouseClick(ui.Upload, Qt::LeftButton);
    QCOMPARE(cli_status, 1);
    QCOMPARE(dir_.Read("cli.out"), std::string());
    QCOMPARE(dir_.Read("cli.err"),
             "pelorin-cli: the adapter is in use by " + holder + "; the board was not touched\n");
    QCOMPARE(window_status, 0);
    QCOMPARE(ui.Edit6->text(), QString("  ok  "));
    QVERIFY(boxes.empty());
    QCOMPARE(Cli("-q verify " + pelorin::testing::ShellQuoted(hex)), 0);
    QCOMPARE(dir_.Read("cli.out"), std::string("verify ok\n"));
    // Ended: both work.
    QCOMPARE(Cli("-q info"), 0);
    QCOMPARE(SecondWindow(""), 0);

    // The command line first, held between two bursts by its own output (a
    // line after each, into a pipe nobody reads until it is full) whatever
    // the machine's pace: the window's commands are refused naming it.
    const std::string log = std::string(board) + "/events.log";
    const std::string cli_hex = dir_.Write("cli.hex", PagesFile(96));
    pelorin::testing::FullPipe steps(dir_.File("first.steps"));
    pelorin::testing::ChildProcess cli({PELORIN_CLI, "-q", "-v", "flash", cli_hex}, {},
                                       dir_.File("first.out"), steps.path());
    QVERIFY(cli.started());
    QVERIFY(steps.WaitUntilFull(60000));
    ui.TabBar->setCurrentIndex(kFuses);
    QTest::mouseClick(ui.ProgramHex, Qt::LeftButton);
    QCOMPARE(ui.Edit4->text(), QString("Fehler"));
    ui.TabBar->setCurrentIndex(kFlash);
    bool asked = false;
    pelorin::seams::SetFileChoiceHandler([&](const std::string&) {
      asked = true;
      return std::optional(hex);
    });
    QTest::mouseClick(ui.Upload, Qt::LeftButton);
    QCOMPARE(ui.Edit6->text(), QString(" Fehler"));
    QVERIFY(!asked);  // refused before the file is asked for
    const std::string refusal =
        "the adapter is in use by pelorin-cli, process " + std::to_string(cli.pid());
    QCOMPARE(boxes, std::vector<std::string>({refusal, refusal}));
    steps.Drain();
    QCOMPARE(cli.Wait(), 0);
    QCOMPARE(pelorin::testing::ReadText(dir_.File("first.out")),
             std::string(" ........\n  ok  \n"));
    QCOMPARE(Cli("-q verify " + pelorin::testing::ShellQuoted(cli_hex)), 0);
    ui.TabBar->setCurrentIndex(kFuses);
    QTest::mouseClick(ui.ProgramHex, Qt::LeftButton);
    QCOMPARE(ui.Edit4->text(), QString(" ok "));
    const std::string events = pelorin::testing::ReadText(log);
    QVERIFY2(events.find("violation") == std::string::npos, events.c_str());
  }

  // The second window of the test above, as a process of its own: with
  // PELORIN_EXPECT_HOLDER naming the holder its fuse and upload buttons are
  // refused with one box each and touch nothing; with it empty the fuse
  // button works.
  void secondWindowOnTheBoardsAdapter() {
    const char* holder = std::getenv("PELORIN_EXPECT_HOLDER");
    if (holder == nullptr) QSKIP("run by the test above");
    pelorin::app::qt::Window form;
    const pelorin::testing::WindowControls ui(&form);
    pelorin::app::BindQtSeams(&form);
    std::vector<std::string> boxes;
    pelorin::seams::SetErrorBoxHandler([&](const std::string& text) { boxes.push_back(text); });
    bool asked = false;
    pelorin::seams::SetFileChoiceHandler([&](const std::string&) {
      asked = true;
      return std::optional<std::string>();
    });
    form.show();
    ui.TabBar->setCurrentIndex(kFuses);
    QTest::mouseClick(ui.ProgramHex, Qt::LeftButton);
    if (holder[0] == '\0') {
      QCOMPARE(ui.Edit4->text(), QString(" ok "));
      QVERIFY(boxes.empty());
      return;
    }
    QCOMPARE(ui.Edit4->text(), QString("Fehler"));
    ui.TabBar->setCurrentIndex(kFlash);
    QTest::mouseClick(ui.Upload, Qt::LeftButton);
    QCOMPARE(ui.Edit6->text(), QString(" Fehler"));
    QVERIFY(!asked);
    const std::string refusal = std::string("the adapter is in use by ") + holder;
    QCOMPARE(boxes, std::vector<std::string>({refusal, refusal}));
  }

 private:
  // pelorin-cli `args` on the same bus, its output in cli.out and cli.err.
  int Cli(const std::string& args) {
    return pelorin::testing::RunCommand(pelorin::testing::ShellQuoted(PELORIN_CLI) + " " + args +
                                        " >" + pelorin::testing::ShellQuoted(dir_.File("cli.out")) +
                                        " 2>" +
                                        pelorin::testing::ShellQuoted(dir_.File("cli.err")));
  }
  // This program as the second window (secondWindowOnTheBoardsAdapter),
  // expecting `holder`; its exit status.
  int SecondWindow(const std::string& holder) {
    return pelorin::testing::RunCommand(
        "PELORIN_EXPECT_HOLDER=" + pelorin::testing::ShellQuoted(holder) + " " +
        pelorin::testing::ShellQuoted(QCoreApplication::applicationFilePath().toStdString()) +
        " secondWindowOnTheBoardsAdapter >" +
        pelorin::testing::ShellQuoted(dir_.File("window.out")) + " 2>&1");
  }
  // A HEX file of `pages` pages, a byte of its own at each page's start.
  static std::string PagesFile(int pages) {
    std::string hex;
    for (int page = 0; page < pages; ++page) {
      const unsigned address = page * 256u;
      const unsigned value = (page * 37 + 1) & 0xFF;
      char record[32];
      std::snprintf(record, sizeof record, ":01%04X00%02X%02X\r\n", address, value,
                    (0x100 - 1 - (address >> 8) - (address & 0xFF) - value) & 0xFF);
      hex += record;
    }
    return hex + ":00000001FF\r\n";
  }

  pelorin::testing::TempDir dir_;
};

QTEST_MAIN(UsbBoardWindowTest)
#include "usb_board_window_test.moc"
