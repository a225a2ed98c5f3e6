// The receive views of a real window (offscreen), painted from line models
// the test fills: closed lines show whole, wrapped at the view's width, in
// the window's font and in a wider one; the control pictures are drawn as
// boxes of the line's height, each unlike the others and unlike a letter; a
// view follows wrapped lines and keeps its text while scrolled up or while
// the oldest lines go; and selected lines copy as their text.
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QTabBar>
#include <QtTest>

#include <memory>
#include <string>

#include "app/qt/terminal_boxes.h"
#include "app/qt/window.h"
#include "terminal/display.h"
#include "terminal/receive_lines.h"

using pelorin::app::ReceiveBox;
using pelorin::app::qt::Window;
using pelorin::terminal::ReceiveLines;

namespace {

// Closed lines as the line rules make them: the widest text line, one of
// mixed text, and the widest number line.
constexpr char kWideTextLine[] = "WWWWWWWWWWWWWWWWWWWWWWWWWW";
constexpr char kMixedTextLine[] = "Pelorin ECHO: Mixed Text W";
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
  QCoreApplication::processEvents();  // the scroll bar it shows or hides
  return box->viewport()->grab().toImage();
}

// The bounding box of what is painted in `area` of `image` other than its
// background.
QRect Ink(const QImage& image, const QRect& area, QRgb background) {
  QRect ink;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (image.pixel(x, y) != background) ink |= QRect(x, y, 1, 1);
    }
  }
  return ink;
}

// Line i of `view`, in sight, is shown whole: one box per character, each
// inside the view and clear of the others, ink in every box but a blank's.
void CheckShownWhole(ReceiveBox* view, int i, const QImage& painted) {
  const QString line = view->LineText(i);
  const QList<QRect> boxes = view->CharacterBoxes(i);
  QCOMPARE(boxes.size(), line.size());
  const QRgb background = view->viewport()->palette().color(QPalette::Base).rgb();
  for (int c = 0; c < boxes.size(); ++c) {
    QVERIFY2(view->viewport()->rect().contains(boxes[c]), qPrintable(line.left(c + 1)));
    for (int d = c + 1; d < boxes.size(); ++d) QVERIFY(!boxes[c].intersects(boxes[d]));
    if (line[c] != QChar(' ')) {
      QVERIFY2(!Ink(painted, boxes[c], background).isNull(), qPrintable(line.left(c + 1)));
    }
  }
}

}  // namespace

class ReceiveBoxTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<Window> form_;
  ReceiveBox* Box(const char* name) { return form_->findChild<ReceiveBox*>(name); }

 private slots:
  void init() {
    form_ = std::make_unique<Window>();
    form_->findChild<QTabBar*>("TabControl1Tabs")->setCurrentIndex(3);  // "Terminal"
    form_->show();
  }
  void cleanup() { form_.reset(); }

  // With the vertical scroll bar shown, the newest closed line is in sight
  // whole, wrapped where it is wider than the view; the lines are still
  // counted by their line breaks, and nothing scrolls sideways. The same in
  // a font one and a half times as wide.
  void closedLinesShowWholeWrappedAtTheViewsWidth_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("line");
    QTest::newRow("W in MemoTextIn") << "MemoTextIn" << kWideTextLine;
    QTest::newRow("mixed in MemoTextIn") << "MemoTextIn" << kMixedTextLine;
    QTest::newRow("numbers in MemoBinIn") << "MemoBinIn" << kNumberLine;
  }
  void closedLinesShowWholeWrappedAtTheViewsWidth() {
    QFETCH(QString, box);
    QFETCH(QString, line);
    ReceiveBox* view = Box(qPrintable(box));
    ReceiveLines lines;
    Fill(lines, line.toStdString(), 40);
    for (const double widen : {1.0, 1.5}) {
      QFont font = view->font();
      font.setPointSizeF(font.pointSizeF() * widen);
      view->setFont(font);
      view->Show(lines, 0);
      const QImage painted = Painted(view);
      QVERIFY(view->verticalScrollBar()->isVisible());
      QVERIFY(!view->horizontalScrollBar()->isVisible());
      QCOMPARE(view->LineCount(), 41);
      QCOMPARE(view->LineText(39), line);
      CheckShownWhole(view, 39, painted);
    }
    // The wider font needs more than one row for the line.
    const QList<QRect> boxes = view->CharacterBoxes(39);
    QVERIFY(boxes.first().top() < boxes.last().top());
  }

  // Lines that each wrap: the view shows the newest whole as they arrive,
  // and stays on its text once scrolled up.
  void aViewFollowsWrappedLinesAndStaysWhereScrolled() {
    ReceiveBox* view = Box("MemoTextIn");
    QFont font = view->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    view->setFont(font);
    ReceiveLines lines;
    for (int i = 0; i < 30; ++i) {
      lines.Append(std::string(kMixedTextLine).replace(0, 2, std::to_string(10 + i)));
      lines.StartLine();
      view->Show(lines, lines.TakeDropped());
      const QImage painted = Painted(view);
      QVERIFY(view->Following());
      CheckShownWhole(view, lines.LineCount() - 2, painted);
    }
    view->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    QVERIFY(!view->Following());
    const int top = view->FirstLineShown();
    const QString text = view->LineText(top);
    lines.Append(kMixedTextLine);
    lines.StartLine();
    view->Show(lines, lines.TakeDropped());
    Painted(view);
    QCOMPARE(view->FirstLineShown(), top);
    QCOMPARE(view->LineText(top), text);
    QVERIFY(view->CharacterBoxes(lines.LineCount() - 2).isEmpty());
  }

  // Every control picture and every byte picture (the bytes Windows-1252
  // leaves undefined or invisible), painted alone by the view: a box of the
  // line's height with letters a person reads (at least half the line
  // high), wider than a letter, and unlike every other picture, a letter and
  // a blank.
  void controlPicturesAreBoxesOfTheirNames() {
    ReceiveBox* view = Box("MemoTextIn");
    QList<int> codes;
    for (int code = 1; code < 32; ++code) codes.append(code);
    for (const std::uint8_t code : pelorin::terminal::kPictureBytes) codes.append(code);
    const QRgb background = view->viewport()->palette().color(QPalette::Base).rgb();
    const int line_height = view->fontMetrics().lineSpacing();
    QList<QImage> painted;
    for (const int code : codes) {
      ReceiveLines lines;
      lines.Append(pelorin::terminal::CharacterText(code));
      view->Show(lines, 0);
      painted.append(Painted(view));
      const QList<QRect> boxes = view->CharacterBoxes(0);
      QCOMPARE(boxes.size(), 1);
      QCOMPARE(boxes[0].height(), line_height);
      QVERIFY(boxes[0].width() > view->fontMetrics().horizontalAdvance('W'));
      const QRect ink = Ink(painted.last(), boxes[0], background);
      QVERIFY2(ink.height() >= line_height - 1, qPrintable(QString::number(code)));
      // The letters inside the frame.
      const QRect letters = Ink(painted.last(), boxes[0].adjusted(2, 2, -3, -3), background);
      QVERIFY2(letters.height() >= line_height / 2, qPrintable(QString("%1: %2 %3 %4")
                                                                   .arg(code)
                                                                   .arg(letters.height())
                                                                   .arg(ink.height())
                                                                   .arg(line_height)));
    }
    QList<QImage> plain;
    for (const char* character : {"A", " "}) {
      ReceiveLines letter;
      letter.Append(character);
      view->Show(letter, 0);
      plain.append(Painted(view));
    }
    for (int i = 0; i < painted.size(); ++i) {
      for (const QImage& other : plain) {
        QVERIFY2(painted[i] != other, qPrintable(QString::number(codes[i])));
      }
      for (int j = i + 1; j < painted.size(); ++j) {
        QVERIFY2(painted[i] != painted[j],
                 qPrintable(QString("%1 and %2").arg(codes[i]).arg(codes[j])));
      }
    }
  }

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

  // A view that holds the focus shows it in its frame.
  void aFocusedViewShowsAFocusFrame() {
    ReceiveBox* view = Box("MemoTextIn");
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    Box("MemoBinIn")->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return !view->hasFocus(); }));
    const QImage unfocused = view->grab().toImage();
    view->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return view->hasFocus(); }));
    const QImage focused = view->grab().toImage();
    const QColor highlight = view->palette().color(QPalette::Highlight);
    QCOMPARE(focused.pixelColor(0, focused.height() / 2), highlight);
    QVERIFY(unfocused.pixelColor(0, unfocused.height() / 2) != highlight);
  }

  // Dragging over lines selects them whole; Ctrl+C copies them as shown,
  // control pictures included, and each byte picture as its byte's
  // character (nothing for 0).
  void selectedLinesCopyAsTheTextShown() {
    ReceiveBox* view = Box("MemoTextIn");
    ReceiveLines lines;
    for (const char* line : {"Hi\u240D", "a\u241Bb", "third"}) {
      lines.Append(line);
      lines.StartLine();
    }
    for (const std::uint8_t code : pelorin::terminal::kPictureBytes) {
      lines.Append(pelorin::terminal::CharacterText(code));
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
    QCOMPARE(view->SelectedText(),
             QString::fromUtf8("Hi\u240D\na\u241Bb\nthird\n"
                               "\u2421\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\u00A0\u00AD"));
  }
};

QTEST_MAIN(ReceiveBoxTest)
#include "receive_box_test.moc"
