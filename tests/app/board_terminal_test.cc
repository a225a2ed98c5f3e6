// The whole path on the virtual board, in the window: the echo example built
// with avr-gcc, flashed with "HEX  >  Flash", then answered on the Terminal
// tab through the board's own COM port.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/qt/terminal_boxes.h"
#include "app/qt/window.h"
#include "seams/file_choice.h"
#include "serial/serial_port.h"
#include "sim/virtual_backend.h"
#include "sim/virtual_board.h"
#include "tests/support/running_board.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_controls.h"
#include "usb/backend.h"

namespace {

enum Tab { kStart, kFuses, kFlash, kTerminal };

// The box's lines run together: the receive views break lines at 25
// characters, which says nothing about the text.
QString Joined(const pelorin::app::ReceiveBox* box) {
  QString text;
  for (int i = 0; i < box->LineCount(); ++i) text += box->LineText(i);
  return text;
}

}  // namespace

class BoardTerminalTest : public QObject {
  Q_OBJECT

 private slots:
  void echoExampleFlashedInTheWindowAnswersOnTheTerminalTab() {
    pelorin::testing::TempDir dir;
    // No settings file: COM3, the board's port.
    qputenv("PELORIN_SETTINGS", QByteArray(dir.File("Pelorin.ini").c_str()));
    const std::string hex = pelorin::testing::BuildExample(dir, "echo");
    QVERIFY(!hex.empty());
    std::string error;
    pelorin::usb::InstallAdapterBackend(
        pelorin::sim::MakeVirtualAdapterBackend(dir.File("board") + ",fast", &error));
    QVERIFY2(pelorin::sim::ActiveVirtualBoard() != nullptr, error.c_str());
    pelorin::seams::SetFileChoiceHandler([hex](const std::string&) { return std::optional(hex); });
    {
      pelorin::app::qt::Window form;
      const pelorin::testing::WindowControls ui(&form);
      form.show();
      ui.TabBar->setCurrentIndex(kFlash);
      QTest::mouseClick(ui.Upload, Qt::LeftButton);
      QCOMPARE(ui.Edit6->text(), QString("  ok  "));

      ui.TabBar->setCurrentIndex(kTerminal);
      QTRY_VERIFY_WITH_TIMEOUT(Joined(ui.MemoTextIn).contains("each byte comes back plus one"),
                               10000);
      // Typed text goes out at once and comes back plus one; so does a number.
      QTest::keyClicks(ui.MemoTextOut, "HAL");
      QTRY_VERIFY_WITH_TIMEOUT(Joined(ui.MemoTextIn).endsWith("IBM"), 5000);
      QTest::keyClicks(ui.MemoBinOut, "64");
      QTest::keyClick(ui.MemoBinOut, Qt::Key_Return);
      QTRY_VERIFY_WITH_TIMEOUT(Joined(ui.MemoBinIn).endsWith("73 66 77 65 "), 5000);
    }
    pelorin::serial::SerialClose();
    pelorin::seams::SetFileChoiceHandler(nullptr);
    pelorin::usb::InstallAdapterBackend(pelorin::usb::MakeAbsentAdapterBackend());
    qunsetenv("PELORIN_SETTINGS");
  }
};

QTEST_MAIN(BoardTerminalTest)
#include "board_terminal_test.moc"
