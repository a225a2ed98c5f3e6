// The core's line view over a real text box.
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QtTest>

#include "app/qt/qt_seams.h"

class TextBoxLinesTest : public QObject {
  Q_OBJECT

 private slots:
  void emptyLinesCountAsLinesAndAClearedBoxHasNone() {
    QPlainTextEdit box;
    pelorin::app::TextBoxLines lines(&box);
    QCOMPARE(lines.Count(), 0);
    lines.AppendLine("");
    lines.AppendLine("");
    lines.AppendLine("0100  0C 94");
    QCOMPARE(lines.Count(), 3);
    QCOMPARE(lines.Line(0), std::string());
    QCOMPARE(lines.Line(2), std::string("0100  0C 94"));
    QCOMPARE(box.toPlainText(), QString("\n\n0100  0C 94"));
    lines.Clear();
    QCOMPARE(lines.Count(), 0);
    lines.AppendLine("x");
    QCOMPARE(box.toPlainText(), QString("x"));
  }

  void replaceChangesOneLineAndTextRoundTripsAsUtf8() {
    QPlainTextEdit box;
    box.setPlainText(QString(147, '\n'));  // the listing's 148 empty lines at start
    pelorin::app::TextBoxLines lines(&box);
    QCOMPARE(lines.Count(), 148);
    lines.ReplaceLine(5, "Hi\u240D");
    lines.ReplaceLine(200, "ignored");
    QCOMPARE(lines.Line(5), std::string("Hi\u240D"));
    QCOMPARE(lines.Line(200), std::string());
    QCOMPARE(lines.Count(), 148);
    QCOMPARE(box.document()->findBlockByNumber(5).text(), QString::fromUtf8("Hi\u240D"));
  }
};

QTEST_MAIN(TextBoxLinesTest)
#include "text_box_lines_test.moc"
