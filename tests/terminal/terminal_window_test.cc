// The Terminal tab of a real window, offscreen: keys typed into the send
// boxes, bytes received through the poll, Clear, the baud box and entering
// the tab. A pseudo-terminal is COM3 (no settings file: port 3); the test
// plays the board on its other end.
#include <unistd.h>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTabBar>
#include <QTextBlock>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/tform1.h"
#include "serial/serial_port.h"
#include "terminal/terminal.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"

using pelorin::app::TForm1;
namespace serial = pelorin::serial;
namespace terminal = pelorin::terminal;

namespace {

using Bytes = std::vector<std::uint8_t>;

enum Tab { kStart, kFuses, kFlash, kTerminal };

QStringList Lines(const QPlainTextEdit* box) {
  QStringList lines;
  for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next()) {
    lines.append(block.text());
  }
  return lines;
}

// Keys as a string: '\r' is Return, '\b' Backspace, any other character its key.
void TypeKeys(QWidget* box, const QString& keys) {
  for (const QChar key : keys) {
    if (key == '\r') {
      QTest::keyClick(box, Qt::Key_Return);
    } else if (key == '\b') {
      QTest::keyClick(box, Qt::Key_Backspace);
    } else {
      QTest::keyClick(box, key.toLatin1());
    }
  }
}

// A character typed as text only, as a keyboard layout delivers it.
void TypeCharacter(QWidget* box, const QString& character) {
  QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, character, Qt::NoModifier);
}

Bytes Repeated(std::uint8_t b, int times) {
  return Bytes(static_cast<std::size_t>(times), b);
}

// The numbers a box shows, in order.
QStringList Numbers(const QPlainTextEdit* box) {
  return box->toPlainText().split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
}

// How the port came to be open when the board starts sending.
enum class Opened { kTabEntered, kTabEnteredAgain, kRatePicked, kRatePickedOnStart, kMenu };

}  // namespace

class TerminalWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<pelorin::testing::TempDir> dir_;
  std::unique_ptr<pelorin::testing::PseudoTerminal> board_;
  std::unique_ptr<TForm1> form_;

  void SelectTab(int tab) { form_->TabBar->setCurrentIndex(tab); }

  // The board sends bytes; returns once the port counts them all waiting.
  void BoardSends(const Bytes& bytes) {
    const std::uint32_t before = serial::SerialBytesWaiting();
    board_->Send(bytes);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (serial::SerialBytesWaiting() < before + bytes.size() &&
           std::chrono::steady_clock::now() < deadline) {
      usleep(1000);
    }
    QCOMPARE(serial::SerialBytesWaiting(), before + bytes.size());
  }
  // The same, then one tick of Timer1.
  void BoardSendsAndTick(const Bytes& bytes) {
    BoardSends(bytes);
    form_->Timer1Timer();
  }
  // The board sends its bytes in pieces, one every `every_ms`, while the
  // window's event loop runs.
  void BoardStreams(const Bytes& bytes, std::size_t piece, int every_ms) {
    for (std::size_t sent = 0; sent < bytes.size(); sent += piece) {
      const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(sent);
      board_->Send(
          Bytes(from, from + static_cast<std::ptrdiff_t>(std::min(piece, bytes.size() - sent))));
      QTest::qWait(every_ms);
    }
  }
  Bytes BoardReceives(std::size_t most, int wait_ms = 2000) {
    return board_->Received(most, wait_ms);
  }

 private slots:
  void init() {
    dir_ = std::make_unique<pelorin::testing::TempDir>();
    ::setenv("PELORIN_SETTINGS", dir_->File("Pelorin.ini").c_str(), 1);
    board_ = std::make_unique<pelorin::testing::PseudoTerminal>(3);
    form_ = std::make_unique<TForm1>();
    form_->show();
    QVERIFY(serial::SerialHandle == serial::kNoSerialPort);  // the start item opened nothing
    SelectTab(kTerminal);
    QVERIFY(serial::SerialHandle > 0);
  }
  void cleanup() {
    form_.reset();
    serial::SerialClose();
    board_.reset();
    ::unsetenv("PELORIN_SETTINGS");
    dir_.reset();
  }

  void decimalsTypedIntoMemoBinOutAreSentOnEnter_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("sent");
    QTest::addColumn<QString>("shown");
    QTest::newRow("6 5 Enter") << "65\r" << 65 << "65\n";
    QTest::newRow("1 2 3 4 Enter") << "1234\r" << 255 << "1234\n";
    QTest::newRow("Enter alone") << "\r" << 0 << "\n";
    QTest::newRow("1 a 2 Enter") << "1a2\r" << 12 << "1a2\n";
    QTest::newRow("1 2 Backspace 3 Enter") << "12\b3\r" << 123 << "13\n";
    QTest::newRow("twelve 9s Enter") << "999999999999\r" << 255 << "999999999999\n";
  }
  void decimalsTypedIntoMemoBinOutAreSentOnEnter() {
    QFETCH(QString, keys);
    QFETCH(int, sent);
    QFETCH(QString, shown);
    TypeKeys(form_->MemoBinOut, keys.chopped(1));
    QCOMPARE(BoardReceives(1, 50), Bytes{});
    TypeKeys(form_->MemoBinOut, "\r");
    QCOMPARE(BoardReceives(2, 100), Bytes{static_cast<std::uint8_t>(sent)});
    QCOMPARE(form_->MemoBinOut->toPlainText(), shown);
  }

  void charactersTypedIntoMemoTextOutAreSentAtOnce() {
    TypeKeys(form_->MemoTextOut, "A");
    QCOMPARE(BoardReceives(1), Bytes{65});
    TypeKeys(form_->MemoTextOut, "\r");
    QCOMPARE(BoardReceives(1), Bytes{13});
    TypeKeys(form_->MemoTextOut, "\b");
    QCOMPARE(BoardReceives(1), Bytes{8});
    QTest::keyClick(form_->MemoTextOut, Qt::Key_Escape);
    QCOMPARE(BoardReceives(1), Bytes{27});
    // Windows-1252; a character the set lacks sends nothing.
    TypeCharacter(form_->MemoTextOut, QString::fromUtf8("\u00E4"));
    QCOMPARE(BoardReceives(1), Bytes{0xE4});
    TypeCharacter(form_->MemoTextOut, QString::fromUtf8("\u20AC"));
    QCOMPARE(BoardReceives(1), Bytes{0x80});
    TypeCharacter(form_->MemoTextOut, QString::fromUtf8("\u0100"));
    QCOMPARE(BoardReceives(1, 100), Bytes{});
    // A character an input method composed.
    QInputMethodEvent composed;
    composed.setCommitString(QString::fromUtf8("\u00E9"));
    QApplication::sendEvent(form_->MemoTextOut, &composed);
    QCOMPARE(BoardReceives(1), Bytes{0xE9});
    // What was typed stays visible, Backspace having taken back the Enter.
    QCOMPARE(form_->MemoTextOut->toPlainText(), QString::fromUtf8("A\u00E4\u20AC\u0100\u00E9"));
  }

  void receivedBytesShowAsNumbersAndAsText_data() {
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<QStringList>("numbers");
    QTest::addColumn<QStringList>("text");
    QTest::newRow("72 105 13 10") << Bytes{72, 105, 13, 10} << QStringList{"72 105 13 10 "}
                                  << QStringList{QString::fromUtf8("Hi\u240D"), ""};
    Bytes printable;
    for (int i = 0; i < 27; ++i) printable.push_back(static_cast<std::uint8_t>('A' + i % 26));
    QTest::newRow("27 printable") << printable
                                  << QStringList{"65 66 67 68 69 70 71 72 73 74 75 76 77 78 ",
                                                 "79 80 81 82 83 84 85 86 87 88 89 90 65 "}
                                  << QStringList{"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "A"};
    QTest::newRow("eleven 200s") << Repeated(200, 11)
                                 << QStringList{"200 200 200 200 200 200 200 200 200 200 200 ", ""}
                                 << QStringList{QString::fromUtf8("\u00C8").repeated(11)};
    QTest::newRow("byte 0") << Bytes{0} << QStringList{"0 "} << QStringList{""};
  }
  void receivedBytesShowAsNumbersAndAsText() {
    QFETCH(Bytes, bytes);
    QFETCH(QStringList, numbers);
    QFETCH(QStringList, text);
    BoardSendsAndTick(bytes);
    QCOMPARE(Lines(form_->MemoBinIn), numbers);
    QCOMPARE(Lines(form_->MemoTextIn), text);
    QCOMPARE(terminal::BinInLine, numbers.size() - 1);
    QCOMPARE(terminal::TextInLine, text.size() - 1);
  }

  void timer1ShowsWhatArrivesWithOneEditPerViewAndTick() {
    QSignalSpy bin_edits(form_->MemoBinIn->document(), &QTextDocument::contentsChanged);
    QSignalSpy text_edits(form_->MemoTextIn->document(), &QTextDocument::contentsChanged);
    QVERIFY(form_->Timer1->isActive());
    board_->Send(Repeated('x', 400));
    QTRY_COMPARE_WITH_TIMEOUT(Lines(form_->MemoTextIn).size(), 16, 5000);
    QTRY_COMPARE(serial::SerialBytesWaiting(), 0u);
    form_->Timer1Timer();  // nothing waiting: no edit
    QCOMPARE(bin_edits.count(), text_edits.count());
    QVERIFY(bin_edits.count() >= 1);
    // However the 400 bytes fell into ticks, each tick made one edit per view.
    QVERIFY2(bin_edits.count() <= 3, qPrintable(QString::number(bin_edits.count())));
    const int before = bin_edits.count();
    BoardSendsAndTick(Repeated('y', 400));
    QCOMPARE(bin_edits.count(), before + 1);
    QCOMPARE(text_edits.count(), before + 1);
    QCOMPARE(Lines(form_->MemoTextIn).size(), 31);
  }

  // Only the receive direction shows here: a pseudo-terminal hands every sent
  // byte to the other end at once, so nothing is left to purge on the way out.
  void moreThan500WaitingBytesArePurgedAndTheDisplayGoesOn() {
    BoardSendsAndTick(Repeated('x', 600));
    QCOMPARE(Lines(form_->MemoBinIn), QStringList{"120 "});
    QCOMPARE(serial::SerialBytesWaiting(), 0u);
    BoardSendsAndTick({'o', 'k'});
    QCOMPARE(Lines(form_->MemoBinIn), QStringList{"120 111 107 "});
    QCOMPARE(Lines(form_->MemoTextIn), QStringList{"xok"});
  }

  // 2,000 bytes within about two ticks: a tick would find about 1,000
  // waiting, but the port is read whenever bytes arrive, on every way the
  // port is opened while the poll runs.
  void aStreamFasterThanATickCanHoldIsShownWholeWithOneEditPerTick_data() {
    QTest::addColumn<Opened>("opened");
    QTest::newRow("tab entered") << Opened::kTabEntered;
    QTest::newRow("tab entered again") << Opened::kTabEnteredAgain;
    QTest::newRow("115200 picked") << Opened::kRatePicked;
    QTest::newRow("115200 picked on the Start tab") << Opened::kRatePickedOnStart;
    QTest::newRow("COM3 chosen in the menu") << Opened::kMenu;
  }
  void aStreamFasterThanATickCanHoldIsShownWholeWithOneEditPerTick() {
    QFETCH(Opened, opened);
    const int rate_115200 = form_->BaudSel->findText("115200");
    switch (opened) {
      case Opened::kTabEntered:
        break;
      case Opened::kTabEnteredAgain:
        SelectTab(kStart);
        SelectTab(kTerminal);
        break;
      case Opened::kRatePicked:
        form_->BaudSel->setCurrentIndex(rate_115200);
        break;
      case Opened::kRatePickedOnStart:
        SelectTab(kStart);
        form_->BaudSel->setCurrentIndex(rate_115200);
        break;
      case Opened::kMenu:
        form_->ComItems[2]->trigger();
        break;
    }
    QVERIFY(form_->Timer1->isActive());
    QSignalSpy ticks(form_->Timer1, &QTimer::timeout);
    QSignalSpy bin_edits(form_->MemoBinIn->document(), &QTextDocument::contentsChanged);
    QSignalSpy text_edits(form_->MemoTextIn->document(), &QTextDocument::contentsChanged);

    Bytes stream(2000);
    QStringList numbers;
    for (std::size_t i = 0; i < stream.size(); ++i) {
      stream[i] = static_cast<std::uint8_t>(i * 7);
      numbers.append(QString::number(stream[i]));
    }
    BoardStreams(stream, 50, 5);
    QTRY_COMPARE_WITH_TIMEOUT(Numbers(form_->MemoBinIn), numbers, 5000);
    QCOMPARE(serial::SerialBytesWaiting(), 0u);
    QVERIFY2(bin_edits.count() <= ticks.count() && text_edits.count() <= ticks.count(),
             qPrintable(QString("%1 and %2 edits in %3 ticks")
                            .arg(bin_edits.count())
                            .arg(text_edits.count())
                            .arg(ticks.count())));
  }

  void whileThePollIsOffBytesWaitInThePortUnshown() {
    SelectTab(kStart);
    QVERIFY(!form_->Timer1->isActive());
    board_->Send({1, 2, 3});
    QTRY_COMPARE(serial::SerialBytesWaiting(), 3u);
    QTest::qWait(200);
    QCOMPARE(serial::SerialBytesWaiting(), 3u);
    QCOMPARE(Lines(form_->MemoBinIn), QStringList{""});
  }

  // A hung-up line stays readable for ever; watching it would keep the
  // window busy. The next open watches the new line.
  void aBoardThatHangsUpLeavesTheWindowIdle() {
    auto* readable = form_->findChild<QSocketNotifier*>("PortReadable");
    QVERIFY(readable != nullptr);
    QSignalSpy wakes(readable, &QSocketNotifier::activated);
    board_.reset();
    QTest::qWait(300);
    QVERIFY2(wakes.count() <= 2, qPrintable(QString::number(wakes.count())));
    QCOMPARE(Lines(form_->MemoBinIn), QStringList{""});

    board_ = std::make_unique<pelorin::testing::PseudoTerminal>(3);
    SelectTab(kStart);
    SelectTab(kTerminal);
    board_->Send({'o', 'k'});
    QTRY_COMPARE(Lines(form_->MemoTextIn), QStringList{"ok"});
  }

  void clearRestartsBothViewsAtLineZero() {
    TypeKeys(form_->MemoBinOut, "4");
    TypeKeys(form_->MemoTextOut, "q");
    BoardReceives(1);
    BoardSendsAndTick(Repeated('a', 30));
    QCOMPARE(terminal::TextInLine, 1);
    QTest::mouseClick(form_->Clear, Qt::LeftButton);
    for (QPlainTextEdit* box :
         {form_->MemoBinIn, form_->MemoBinOut, form_->MemoTextIn, form_->MemoTextOut}) {
      QCOMPARE(box->toPlainText(), QString());
    }
    QCOMPARE(terminal::BinInLine, 0);
    QCOMPARE(terminal::TextInLine, 0);
    BoardSendsAndTick({'B'});
    QCOMPARE(Lines(form_->MemoBinIn), QStringList{"66 "});
    QCOMPARE(Lines(form_->MemoTextIn), QStringList{"B"});
    // The value being typed survives Clear.
    TypeKeys(form_->MemoBinOut, "2\r");
    QCOMPARE(BoardReceives(1), Bytes{42});
  }

  void enteringTheTabAgainEmptiesTheViewsForgetsTheValueAndPurges() {
    BoardSendsAndTick({'a', 'b'});
    TypeKeys(form_->MemoBinOut, "7");
    SelectTab(kStart);
    QVERIFY(serial::SerialHandle > 0);
    BoardSends({'c', 'd'});
    SelectTab(kTerminal);
    for (QPlainTextEdit* box :
         {form_->MemoBinIn, form_->MemoBinOut, form_->MemoTextIn, form_->MemoTextOut}) {
      QCOMPARE(box->toPlainText(), QString());
    }
    QCOMPARE(serial::SerialBytesWaiting(), 0u);
    QVERIFY(form_->Timer1->isActive());
    form_->Timer1Timer();
    QCOMPARE(Lines(form_->MemoBinIn), QStringList{""});
    TypeKeys(form_->MemoBinOut, "\r");
    QCOMPARE(BoardReceives(1), Bytes{0});
  }

  // A pseudo-terminal has no modem lines, so RTS cannot be seen here; the
  // rate, the timeouts and the timer can.
  void baudSelReopensThePortAtTheRateItShows() {
    QCOMPARE(board_->BaudRate(), 9600u);
    BoardSendsAndTick({'x'});
    form_->BaudSel->setCurrentIndex(form_->BaudSel->findText("115200"));
    QCOMPARE(board_->BaudRate(), 115200u);
    QVERIFY(form_->Timer1->isActive());
    QCOMPARE(Lines(form_->MemoBinIn), QStringList{"120 "});  // the views go on
    const auto start = std::chrono::steady_clock::now();
    QCOMPARE(serial::SerialReadByte(), -1);
    QVERIFY(std::chrono::steady_clock::now() - start <
            std::chrono::milliseconds(serial::kSerialOpenTimeoutMs));

    // The tab reopens the port at 9600, whatever the box shows.
    SelectTab(kStart);
    SelectTab(kTerminal);
    QCOMPARE(board_->BaudRate(), 9600u);
    QCOMPARE(form_->BaudSel->currentText(), QString("115200"));

    // Typed into the box: a reopen on every key, with the text as it stands.
    form_->BaudSel->lineEdit()->clear();
    TypeKeys(form_->BaudSel->lineEdit(), "4");
    QCOMPARE(board_->BaudRate(), 9600u);  // "4" is no rate: the port keeps its rate
    TypeKeys(form_->BaudSel->lineEdit(), "800");
    QCOMPARE(board_->BaudRate(), 4800u);
    TypeKeys(form_->BaudSel->lineEdit(), "\b\b\b\b2400");
    QCOMPARE(board_->BaudRate(), 2400u);

    // On the Start tab the timer is off; a change of the rate starts it.
    SelectTab(kStart);
    QVERIFY(!form_->Timer1->isActive());
    form_->BaudSel->setCurrentIndex(form_->BaudSel->findText("38400"));
    QCOMPARE(board_->BaudRate(), 38400u);
    QVERIFY(form_->Timer1->isActive());
  }

  void eachViewKeepsItsNewestTenThousandLinesAndFollowsTheNewest() {
    constexpr int kReturns = terminal::kMostReceiveLines + 50;
    constexpr int kChunk = 400;  // below the backlog, so nothing is purged
    for (int sent = 0; sent < kReturns; sent += kChunk) {
      BoardSendsAndTick(Repeated(13, std::min(kChunk, kReturns - sent)));
    }
    BoardSendsAndTick({'e', 'n', 'd'});
    const QStringList text = Lines(form_->MemoTextIn);
    QCOMPARE(text.size(), terminal::kMostReceiveLines);
    QCOMPARE(terminal::TextInLine, terminal::kMostReceiveLines - 1);
    QCOMPARE(text.front(), QString::fromUtf8("\u240D"));
    QCOMPARE(text.back(), QString("end"));
    QCOMPARE(Lines(form_->MemoBinIn).size(), (kReturns + 3) / 14 + 1);
    const QScrollBar* bar = form_->MemoTextIn->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
  }
};

QTEST_MAIN(TerminalWindowTest)
#include "terminal_window_test.moc"
