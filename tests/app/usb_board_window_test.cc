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

#include <cstdlib>
#include <memory>
#include <optional>

#include "app/port_notes.h"
#include "app/port_selection.h"
#include "app/qt/qt_seams.h"
#include "app/qt/window.h"
#include "isp/running_command.h"
#include "seams/file_choice.h"
#include "serial/serial_port.h"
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
    ::setenv("PELORIN_SETTINGS", dir_.File("Pelorin.ini").c_str(), 1);  // no settings file
  }
  void cleanup() {
    pelorin::serial::SerialClose();
    pelorin::seams::SetFileChoiceHandler(nullptr);
    pelorin::app::UnbindQtSeams();
    pelorin::app::ResetPortSelection();
    pelorin::usb::InstallAdapterBackend(pelorin::usb::MakeAbsentAdapterBackend());
    ::unsetenv("PELORIN_SETTINGS");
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

 private:
  pelorin::testing::TempDir dir_;
};

QTEST_MAIN(UsbBoardWindowTest)
#include "usb_board_window_test.moc"
