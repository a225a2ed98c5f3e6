// The receive views of a real window (offscreen), painted from line models
// the test fills: closed lines fit whole in the window's font, the control
// pictures show as glyphs of their own, a view scrolled up keeps its text
// while the oldest lines go, a wider font scrolls sideways instead of
// wrapping, and selected lines copy as the text shown.
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QTabBar>
#include <QtTest>

#include <memory>
#include <string>

#include "app/terminal_boxes.h"
#include "app/tform1.h"
#include "terminal/receive_lines.h"

using pelorin::app::ReceiveBox;
using pelorin::app::TForm1;
using pelorin::terminal::ReceiveLines;

namespace {

// Closed lines as the line rules make them: a text line of the echo
// example's greeting and the widest number line.
constexpr char kTextLine[] = "Pelorin echo: each byte co";
constexpr char kNumberLine[] = "200 200 200 200 200 200 200 200 200 200 200 ";

void Fill(ReceiveLines& lines, const std::string& line, int count) {
  for (int i = 0; i < count; ++i) {
    lines.Append(line);
    lines.StartLine();
  }
}

// Paints the box as the screen would and lets it settle.
QImage Painted(ReceiveBox* box) {
  box->grab();
  QCoreApplication::processEvents();  // the sideways range, from the lines painted
  QCoreApplication::processEvents();  // the scroll bars it shows or hides
  return box->viewport()->grab().toImage();
}

}  // namespace

class ReceiveBoxTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TForm1> form_;
  ReceiveBox* Box(const char* name) { return form_->findChild<ReceiveBox*>(name); }

 private slots:
  void init() {
    form_ = std::make_unique<TForm1>();
    form_->findChild<QTabBar*>("TabControl1Tabs")->setCurrentIndex(3);  // "Terminal"
    form_->show();
  }
  void cleanup() { form_.reset(); }

  // With the vertical scroll bar shown, the closed lines fit the boxes'
  // widths: nothing to scroll sideways.
  void closedLinesFitTheirViewsInTheWindowsFont_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("line");
    QTest::newRow("MemoTextIn") << "MemoTextIn" << kTextLine;
    QTest::newRow("MemoBinIn") << "MemoBinIn" << kNumberLine;
  }
  void closedLinesFitTheirViewsInTheWindowsFont() {
    QFETCH(QString, box);
    QFETCH(QString, line);
    ReceiveBox* view = Box(qPrintable(box));
    ReceiveLines lines;
    Fill(lines, line.toStdString(), 40);
    view->Show(lines, 0);
    Painted(view);
    QVERIFY(view->verticalScrollBar()->isVisible());
    QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
    QVERIFY(!view->horizontalScrollBar()->isVisible());

    // The same lines in a font one and a half times as wide are clipped and
    // scroll sideways; they stay one line each.
    QFont wide = view->font();
    wide.setPointSizeF(wide.pointSizeF() * 1.5);
    view->setFont(wide);
    Painted(view);
    QVERIFY(view->horizontalScrollBar()->maximum() > 0);
    QVERIFY(view->horizontalScrollBar()->isVisible());
    QCOMPARE(view->LineCount(), 41);
    const QImage left = Painted(view);
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
    QVERIFY(Painted(view) != left);
  }

  // CR, ESC, DEL and a letter, each painted alone by the view, against a
  // character no font has.
  void controlPicturesShowAsGlyphsOfTheirOwn() {
    ReceiveBox* view = Box("MemoTextIn");
    const QStringList characters{QString::fromUtf8("\u240D"), QString::fromUtf8("\u241B"),
                                 QString::fromUtf8("\u2421"), "A", QString(QChar(0x0378))};
    QList<QImage> glyphs;
    for (const QString& character : characters) {
      ReceiveLines lines;
      lines.Append(character.toStdString());
      view->Show(lines, 0);
      glyphs.append(Painted(view));
    }
    const QImage missing = glyphs.takeLast();
    ReceiveLines empty;
    view->Show(empty, 0);
    const QImage blank = Painted(view);
    for (int i = 0; i < glyphs.size(); ++i) {
      QVERIFY2(glyphs[i] != missing, qPrintable(characters[i]));
      QVERIFY2(glyphs[i] != blank, qPrintable(characters[i]));
      for (int j = i + 1; j < glyphs.size(); ++j) {
        QVERIFY2(glyphs[i] != glyphs[j], qPrintable(characters[i] + characters[j]));
      }
    }
  }

  // At the bound of the model, a view the user scrolled up stays on the same
  // text while the oldest lines go; one that follows shows the newest.
  void aViewScrolledUpKeepsItsTextWhileTheOldestLinesGo() {
    ReceiveBox* view = Box("MemoTextIn");
    ReceiveLines lines(50);
    int next = 0;
    const auto add = [&](int count) {
      for (int i = 0; i < count; ++i) {
        lines.Append("line " + std::to_string(next++));
        lines.StartLine();
      }
      view->Show(lines, lines.TakeDropped());
    };
    add(60);
    QVERIFY(view->Following());
    view->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    QVERIFY(!view->Following());
    const QString top = view->LineText(view->FirstLineShown());
    add(5);
    QCOMPARE(view->LineText(view->FirstLineShown()), top);
    view->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    QVERIFY(view->Following());
    add(5);
    QCOMPARE(view->LineText(view->FirstLineShown() + view->RowsShown() - 1), QString());
    QCOMPARE(view->LineText(view->FirstLineShown() + view->RowsShown() - 2), QString("line 69"));
  }

  // Dragging over lines selects them whole; Ctrl+C copies them as shown,
  // control pictures included.
  void selectedLinesCopyAsTheTextShown() {
    ReceiveBox* view = Box("MemoTextIn");
    ReceiveLines lines;
    for (const char* line : {"Hi\u240D", "a\u241Bb", "third"}) {
      lines.Append(line);
      lines.StartLine();
    }
    view->Show(lines, 0);
    const int row = view->fontMetrics().lineSpacing();
    QWidget* viewport = view->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(20, 4 + row / 2));
    QTest::mouseMove(viewport, QPoint(30, 4 + row + row / 2));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(30, 4 + row + row / 2));
    QCOMPARE(view->SelectedText(), QString::fromUtf8("Hi\u240D\na\u241Bb"));
    QApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString::fromUtf8("Hi\u240D\na\u241Bb"));
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(view->SelectedText(), QString::fromUtf8("Hi\u240D\na\u241Bb\nthird\n"));
  }
};

QTEST_MAIN(ReceiveBoxTest)
#include "receive_box_test.moc"
