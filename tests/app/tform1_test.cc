// The main window, offscreen: start-up, tabs, the settings file, the "COM"
// menu, and the commands it runs on a virtual board.
#include "app/tform1.h"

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
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <memory>
#include <optional>

#include "app/port_selection.h"
#include "isp/running_command.h"
#include "seams/events.h"
#include "seams/file_choice.h"
#include "serial/serial_port.h"
#include "sim/virtual_backend.h"
#include "sim/virtual_board.h"
#include "tests/support/pty.h"
#include "tests/support/scripted_adapter.h"
#include "tests/support/temp_dir.h"
#include "usb/backend.h"

using pelorin::app::TForm1;
namespace app = pelorin::app;
namespace serial = pelorin::serial;

namespace {

enum Tab { kStart, kFuses, kFlash, kTerminal };

bool PortOpen() {
  return serial::SerialHandle > 0;
}

}  // namespace

class TForm1Test : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<pelorin::testing::TempDir> dir_;
  std::unique_ptr<TForm1> form_;
  std::filesystem::path old_cwd_;

  // A window in a fresh working folder (its settings file lives there).
  void MakeWindow(std::optional<std::string> settings = std::nullopt) {
    if (settings) dir_->Write("Pelorin.ini", *settings);
    form_ = std::make_unique<TForm1>();
    form_->show();
  }
  void UseVirtualBoard() {
    std::string error;
    pelorin::usb::InstallAdapterBackend(
        pelorin::sim::MakeVirtualAdapterBackend(dir_->File("board") + ",fast", &error));
    QVERIFY2(pelorin::sim::ActiveVirtualBoard() != nullptr, error.c_str());
  }
  void SelectTab(int tab) { form_->TabBar->setCurrentIndex(tab); }

 private slots:
  void init() {
    dir_ = std::make_unique<pelorin::testing::TempDir>();
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_->path());
  }
  void cleanup() {
    form_.reset();
    serial::SerialClose();
    pelorin::seams::SetFileChoiceHandler(nullptr);
    pelorin::seams::SetEventsHandler(nullptr);
    pelorin::usb::InstallAdapterBackend(pelorin::usb::MakeAbsentAdapterBackend());
    std::filesystem::current_path(old_cwd_);
    dir_.reset();
  }

  void startsOnTheStartTabWithNothingOpenAndNoAdapterTraffic() {
    auto script = pelorin::testing::InstallScriptedAdapter();
    MakeWindow();
    QCOMPARE(form_->windowTitle(), QString("Quorvel  Pelorin"));
    QCOMPARE(form_->TabBar->currentIndex(), int(kStart));
    QVERIFY(form_->PanelStart->isVisible());
    QVERIFY(!form_->PanelProgram->isVisible());
    QVERIFY(!form_->PanelUpload->isVisible());
    QVERIFY(!form_->PanelTerminal->isVisible());
    QCOMPARE(form_->Image1->pixmap().size(), QSize(388, 314));
    QVERIFY(!form_->Timer1->isActive());
    QVERIFY(!PortOpen());
    QCOMPARE(form_->BaudSel->currentText(), QString("9600"));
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
    form_->ber1->trigger();
    QVERIFY2(text.contains("Pelorin") && text.contains(PELORIN_VERSION), qPrintable(text));
  }

  void tabsSwitchTheTimerAndThePort() {
    pelorin::testing::PseudoTerminal com3(3);
    MakeWindow();  // no settings file: COM3
    QCOMPARE(app::SelectedPort, 3);
    struct Step {
      int tab;
      bool timer;
      bool port;
    } steps[] = {
        {kTerminal, true, true}, {kStart, false, true},   {kTerminal, true, true},
        {kFuses, false, false},  {kTerminal, true, true}, {kFlash, true, false},
        {kFuses, false, false},  {kFlash, true, false},
    };
    for (const Step& step : steps) {
      SelectTab(step.tab);
      QCOMPARE(form_->Timer1->isActive(), step.timer);
      QCOMPARE(PortOpen(), step.port);
    }
    QVERIFY(form_->ComItems[2]->isChecked());  // the mark stays after the close
  }

  void settingsFileGivesTheSelectedPort_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("port");
    QTest::newRow("none") << false << QByteArray() << 3;
    QTest::newRow("COM7") << true << QByteArray("COM7\r\n") << 7;
    QTest::newRow("COMX") << true << QByteArray("COMX\r\n") << 0;
    QTest::newRow("three characters") << true << QByteArray("COM\r\n") << 0;
    QTest::newRow("empty") << true << QByteArray() << 0;
    QTest::newRow("COM12") << true << QByteArray("COM12\r\n") << 1;
    QTest::newRow("abc5") << true << QByteArray("abc5") << 5;
  }
  void settingsFileGivesTheSelectedPort() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(int, port);
    MakeWindow(exists ? std::optional(content.toStdString()) : std::nullopt);
    QCOMPARE(app::SelectedPort, port);
  }

  void closingWritesTheSelectedPortAndEndWritesTheSame() {
    MakeWindow("COM4\r\n");
    app::SelectedPort = 6;
    form_->close();
    const std::string closed = pelorin::testing::ReadText(dir_->path() / "Pelorin.ini");
    QCOMPARE(closed, std::string("COM6\r\n"));

    std::filesystem::remove(dir_->path() / "Pelorin.ini");
    MakeWindow();
    app::SelectedPort = 6;
    form_->beenden1->trigger();
    QVERIFY(!form_->isVisible());
    QCOMPARE(pelorin::testing::ReadText(dir_->path() / "Pelorin.ini"), closed);
  }

  void comMenuMarksAPortThatOpensAndClearsOneThatFails() {
    pelorin::testing::PseudoTerminal com2(2);
    setenv("PELORIN_COM4", (dir_->path() / "no-such-device").c_str(), 1);
    MakeWindow();
    form_->ComItems[1]->trigger();
    QCOMPARE(app::SelectedPort, 2);
    QVERIFY(PortOpen());
    QVERIFY(form_->ComItems[1]->isChecked());

    form_->ComItems[3]->trigger();
    unsetenv("PELORIN_COM4");
    QCOMPARE(app::SelectedPort, 0);
    QVERIFY(!PortOpen());
    for (QAction* item : form_->ComItems) QVERIFY(!item->isChecked());
  }

  void fuseButtonsWriteTheBoardAndShowTheirResults() {
    UseVirtualBoard();
    MakeWindow();
    SelectTab(kFuses);
    QTest::mouseClick(form_->ButtonKal, Qt::LeftButton);
    QCOMPARE(form_->Edit5->text(), QString(" ok "));
    QCOMPARE(form_->Edit4->text(), QString(" "));
    QCOMPARE(pelorin::testing::ReadText(dir_->path() / "board/fuses.txt"),
             std::string("low 0xE2 high 0xDD extended 0xFD lock 0xFF\n"));
    QTest::mouseClick(form_->ProgramHex, Qt::LeftButton);
    QCOMPARE(form_->Edit4->text(), QString(" ok "));
    QCOMPARE(form_->Edit5->text(), QString(" "));
    QCOMPARE(pelorin::testing::ReadText(dir_->path() / "board/fuses.txt"),
             std::string("low 0xFF high 0xDC extended 0xFD lock 0xFF\n"));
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
      QVERIFY(!form_->Upload->isEnabled());
      QVERIFY(!form_->ProgramHex->isEnabled());
      QVERIFY(!form_->TabBar->isEnabled());
      QVERIFY(!form_->COM1->menuAction()->isEnabled());
      QVERIFY(!form_->beenden1->isEnabled());
      QTest::mouseClick(form_->Upload, Qt::LeftButton);
      form_->UploadClick();  // even called directly, a second run does not start
      QVERIFY(!form_->close());
      QCoreApplication::processEvents();
    });
    QTest::mouseClick(form_->Upload, Qt::LeftButton);
    QCOMPARE(form_->Edit6->text(), QString("  ok  "));
    QCOMPARE(asked, std::string("*.hex"));
    QCOMPARE(event_points, 4);  // entry twice, " ........", one page
    QCOMPARE(form_->Memo1->document()->findBlockByNumber(1).text(),
             QString("0000  0C 94 5C 00 0C 94 79 00 0C 94 79 00 0C 94 79 00"));
    const std::string flash = pelorin::testing::ReadText(dir_->path() / "board/flash.bin");
    QCOMPARE(static_cast<unsigned char>(flash[1]), 0x94);
    int enables = 0;
    for (const auto& event : pelorin::sim::ActiveVirtualBoard()->timeline()) {
      if (event.text == "enable") ++enables;
    }
    QCOMPARE(enables, 1);
    QVERIFY(form_->Upload->isEnabled());
    QVERIFY(form_->TabBar->isEnabled());
    QVERIFY(!pelorin::isp::CommandRunning());
  }
};

QTEST_MAIN(TForm1Test)
#include "tform1_test.moc"
