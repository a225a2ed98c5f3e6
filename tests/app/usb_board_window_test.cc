// The window on the real adapter path: run by ctest inside
// pelorin-usb-board, it presses "HEX  >  Flash" with the real backend
// (libftdi, libusb) and the board on the virtual USB bus, whose directory
// PELORIN_USB_BOARD_DIR names.
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QtTest>

#include <cstdlib>
#include <memory>
#include <optional>

#include "app/tform1.h"
#include "isp/running_command.h"
#include "seams/file_choice.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_controls.h"
#include "usb/backend.h"
#include "usb/ftdi_backend.h"

class UsbBoardWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void uploadButtonProgramsTheBoardThroughTheRealBackend() {
    const char* board = std::getenv("PELORIN_USB_BOARD_DIR");
    QVERIFY2(board != nullptr, "run inside pelorin-usb-board with PELORIN_USB_BOARD_DIR set");
    pelorin::testing::TempDir dir;
    const std::string hex =
        dir.Write("p.hex", ":100000000C945C000C9479000C9479000C947900A9\r\n:00000001FF\r\n");
    pelorin::seams::SetFileChoiceHandler([hex](const std::string&) { return std::optional(hex); });
    pelorin::usb::InstallAdapterBackend(pelorin::usb::MakeFtdiAdapterBackend());
    auto form = std::make_unique<pelorin::app::TForm1>();
    form->show();
    const pelorin::testing::WindowControls controls(form.get());
    controls.TabBar->setCurrentIndex(2);
    QTest::mouseClick(controls.Upload, Qt::LeftButton);
    QCOMPARE(controls.Edit6->text(), QString("  ok  "));
    QCOMPARE(pelorin::usb::LastOpenFailure().reason, pelorin::usb::OpenFailureReason::kNone);
    const auto flash = pelorin::testing::ReadBytes(std::string(board) + "/flash.bin");
    QCOMPARE(flash.size(), std::size_t{131072});
    QCOMPARE(int(flash[0x00]), 0x0C);
    QCOMPARE(int(flash[0x0F]), 0x00);
    QCOMPARE(int(flash[0x10]), 0xFF);
    QVERIFY(!pelorin::isp::CommandRunning());
    form.reset();
    pelorin::seams::SetFileChoiceHandler(nullptr);
    pelorin::usb::InstallAdapterBackend(pelorin::usb::MakeAbsentAdapterBackend());
  }
};

QTEST_MAIN(UsbBoardWindowTest)
#include "usb_board_window_test.moc"
