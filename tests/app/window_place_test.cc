// The window as it opens on a 1280 x 800 screen at the scale the test runs
// at (QT_SCALE_FACTOR 1, 1.5 or 2, one run each): its frame lies on the
// screen's available area, at the designed place where that fits; the Start
// picture has a pixel for each of the screen's; the window carries its icon.
#include <QLabel>
#include <QScreen>
#include <QtTest>

#include <memory>

#include "app/qt/window.h"
#include "tests/support/module_reset.h"
#include "tests/support/temp_dir.h"

using pelorin::app::qt::Window;

class WindowPlaceTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<pelorin::testing::TempDir> dir_;
  std::unique_ptr<Window> form_;

 private slots:
  void init() {
    pelorin::testing::ResetModules();
    dir_ = std::make_unique<pelorin::testing::TempDir>();
    ::setenv("PELORIN_SETTINGS", dir_->File("Pelorin.ini").c_str(), 1);
    form_ = std::make_unique<Window>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void cleanup() {
    form_.reset();
    ::unsetenv("PELORIN_SETTINGS");
    dir_.reset();
  }

  void theFrameLiesOnTheScreen() {
    const QRect room = form_->screen()->availableGeometry();
    const qreal ratio = form_->devicePixelRatioF();
    QCOMPARE(qRound(room.width() * ratio), 1280);
    QCOMPARE(qRound(room.height() * ratio), 800);
    const QRect frame = form_->frameGeometry();
    QVERIFY2(room.contains(frame), qPrintable(QString("frame %1,%2 %3x%4 on %5x%6")
                                                  .arg(frame.x())
                                                  .arg(frame.y())
                                                  .arg(frame.width())
                                                  .arg(frame.height())
                                                  .arg(room.width())
                                                  .arg(room.height())));
    // Where the designed place fits, the window keeps it.
    if (room.contains(QRect(QPoint(399, 190), frame.size()))) {
      QCOMPARE(frame.topLeft(), QPoint(399, 190));
    }
  }

  void theStartPictureIsDrawnAtTheScreensPixelRatio() {
    const QPixmap picture = form_->findChild<QLabel*>("Image1")->pixmap();
    const qreal ratio = form_->devicePixelRatioF();
    QCOMPARE(picture.devicePixelRatio(), ratio);
    QCOMPARE(picture.size(), QSize(qRound(388 * ratio), qRound(314 * ratio)));
    QCOMPARE(picture.deviceIndependentSize().toSize(), QSize(388, 314));
  }

  void theWindowCarriesItsIcon() {
    const QIcon icon = form_->windowIcon();
    for (const int size : {16, 32, 48, 64, 128, 256}) {
      QVERIFY2(icon.availableSizes().contains(QSize(size, size)),
               qPrintable(QString::number(size)));
    }
  }
};

QTEST_MAIN(WindowPlaceTest)
#include "window_place_test.moc"
