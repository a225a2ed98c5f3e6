// The Terminal tab of a real window, offscreen: keys typed into the send
// boxes, bytes received through the poll, Clear, the baud box and entering
// the tab. A pseudo-terminal is COM3 (no settings file: port 3); the test
// plays the board on its other end.
#include <sys/resource.h>
#include <unistd.h>
#include <QClipboard>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/qt/terminal_boxes.h"
#include "app/qt/window.h"
#include "serial/port_reader.h"
#include "serial/serial_port.h"
#include "terminal/terminal.h"
#include "tests/support/module_reset.h"
#include "tests/support/pty.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_controls.h"

using pelorin::app::ReceiveBox;
using pelorin::app::qt::Window;
namespace serial = pelorin::serial;
namespace terminal = pelorin::terminal;

namespace {

using Bytes = std::vector<std::uint8_t>;

enum Tab { kStart, kFuses, kFlash, kTerminal };

QStringList Lines(const ReceiveBox* box) {
  QStringList lines;
  for (int i = 0; i < box->LineCount(); ++i) lines.append(box->LineText(i));
  return lines;
}

// What the box shows of its text, as a box's text.
QString Text(const ReceiveBox* box) {
  return Lines(box).join('\n');
}
QString Text(const QPlainTextEdit* box) {
  return box->toPlainText();
}

// The user turns the mouse wheel over the box: positive notches scroll up.
void Wheel(ReceiveBox* box, int notches) {
  const QPointF at(10, 10);
  QWheelEvent wheel(at, box->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(box->viewport(), &wheel);
}

// Whether the box shows its last line whole.
bool ShowsLastLine(const ReceiveBox* box) {
  const int last = box->LineCount() - 1;
  return box->FirstLineShown() <= last && last < box->FirstLineShown() + box->RowsShown();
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
QStringList Numbers(const ReceiveBox* box) {
  return Text(box).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
}

// A status line as a board prints it: 34 bytes.
constexpr char kStatusLine[] = "T=23.5 C, count 004711, all well\r\n";
Bytes StatusLines(int count) {
  Bytes bytes;
  for (int i = 0; i < count; ++i) bytes.insert(bytes.end(), kStatusLine, kStatusLine + 34);
  return bytes;
}

// How the port came to be open when the board starts sending.
enum class Opened { kTabEntered, kTabEnteredAgain, kRatePicked, kRatePickedOnStart, kMenu };

}  // namespace

class TerminalWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<pelorin::testing::TempDir> dir_;
  std::unique_ptr<pelorin::testing::PseudoTerminal> board_;
  std::unique_ptr<Window> form_;
  // Its controls, found by name.
  pelorin::testing::WindowControls ui() const {
    return pelorin::testing::WindowControls(form_.get());
  }

  void SelectTab(int tab) { ui().TabBar->setCurrentIndex(tab); }
  ReceiveBox* BinIn() { return form_->findChild<ReceiveBox*>("MemoBinIn"); }
  ReceiveBox* TextIn() { return form_->findChild<ReceiveBox*>("MemoTextIn"); }
  QPlainTextEdit* BinOut() { return form_->findChild<QPlainTextEdit*>("MemoBinOut"); }
  QPlainTextEdit* TextOut() { return form_->findChild<QPlainTextEdit*>("MemoTextOut"); }
  QComboBox* Baud() { return form_->findChild<QComboBox*>("BaudSel"); }
  // The user picks item `text` from the baud box's list.
  void PickBaud(const QString& text) {
    const int index = Baud()->findText(text);
    Baud()->setCurrentIndex(index);
    emit Baud()->activated(index);  // as a click on the item in the list does
  }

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
    form_->form().Timer1Timer();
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
    pelorin::testing::ResetModules();
    dir_ = std::make_unique<pelorin::testing::TempDir>();
    ::setenv("PELORIN_SETTINGS", dir_->File("Pelorin.ini").c_str(), 1);
    board_ = std::make_unique<pelorin::testing::PseudoTerminal>(3);
    form_ = std::make_unique<Window>();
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
    TypeKeys(BinOut(), keys.chopped(1));
    QCOMPARE(BoardReceives(1, 50), Bytes{});
    TypeKeys(BinOut(), "\r");
    QCOMPARE(BoardReceives(2, 100), Bytes{static_cast<std::uint8_t>(sent)});
    QCOMPARE(BinOut()->toPlainText(), shown);
  }

  // What each key sends from MemoTextOut, and what MemoBinOut then does
  // with it: after "65", only a key that gives 13 sends the value.
  void keysSendWhatTheSendBoxesSend_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<Bytes>("sent");
    QTest::addColumn<bool>("focus_moves");
    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("A") << int(Qt::Key_A) << none << Bytes{'a'} << false;
    QTest::newRow("Enter") << int(Qt::Key_Return) << none << Bytes{13} << false;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << Bytes{13}
                                  << false;
    QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << ctrl << Bytes{10} << false;
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << none << Bytes{8} << false;
    QTest::newRow("Ctrl+Backspace") << int(Qt::Key_Backspace) << ctrl << Bytes{127} << false;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << none << Bytes{27} << false;
    QTest::newRow("Ctrl+A") << int(Qt::Key_A) << ctrl << Bytes{1} << false;
    QTest::newRow("Tab") << int(Qt::Key_Tab) << none << Bytes{} << true;
    QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << Bytes{} << true;
    QTest::newRow("Delete") << int(Qt::Key_Delete) << none << Bytes{} << false;
    QTest::newRow("Left") << int(Qt::Key_Left) << none << Bytes{} << false;
    QTest::newRow("Right") << int(Qt::Key_Right) << none << Bytes{} << false;
    QTest::newRow("Up") << int(Qt::Key_Up) << none << Bytes{} << false;
    QTest::newRow("Down") << int(Qt::Key_Down) << none << Bytes{} << false;
    QTest::newRow("Home") << int(Qt::Key_Home) << none << Bytes{} << false;
    QTest::newRow("End") << int(Qt::Key_End) << none << Bytes{} << false;
  }
  void keysSendWhatTheSendBoxesSend() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(Bytes, sent);
    QFETCH(bool, focus_moves);
    const auto k = static_cast<Qt::Key>(key);
    const auto m = static_cast<Qt::KeyboardModifiers>(modifiers);
    TextOut()->setFocus();
    QTest::keyClick(TextOut(), k, m);
    QCOMPARE(BoardReceives(2, 100), sent);
    QCOMPARE(form_->focusWidget() == TextOut(), !focus_moves);

    BinOut()->setFocus();
    TypeKeys(BinOut(), "65");
    QTest::keyClick(BinOut(), k, m);
    const bool enter = sent == Bytes{13};
    QCOMPARE(BoardReceives(2, 100), enter ? Bytes{65} : Bytes{});
    QCOMPARE(form_->focusWidget() == BinOut(), !focus_moves);
    QVERIFY(!BinOut()->toPlainText().contains('\t'));
  }

  void charactersTypedIntoMemoTextOutAreSentAtOnce() {
    TypeKeys(TextOut(), "A");
    QCOMPARE(BoardReceives(1), Bytes{65});
    TypeKeys(TextOut(), "\r");
    QCOMPARE(BoardReceives(1), Bytes{13});
    TypeKeys(TextOut(), "\b");
    QCOMPARE(BoardReceives(1), Bytes{8});
    QTest::keyClick(TextOut(), Qt::Key_Escape);
    QCOMPARE(BoardReceives(1), Bytes{27});
    // Windows-1252; a character the set lacks sends nothing.
    TypeCharacter(TextOut(), QString::fromUtf8("\u00E4"));
    QCOMPARE(BoardReceives(1), Bytes{0xE4});
    TypeCharacter(TextOut(), QString::fromUtf8("\u20AC"));
    QCOMPARE(BoardReceives(1), Bytes{0x80});
    TypeCharacter(TextOut(), QString::fromUtf8("\u0100"));
    QCOMPARE(BoardReceives(1, 100), Bytes{});
    // A character an input method composed.
    QInputMethodEvent composed;
    composed.setCommitString(QString::fromUtf8("\u00E9"));
    QApplication::sendEvent(TextOut(), &composed);
    QCOMPARE(BoardReceives(1), Bytes{0xE9});
    // What was typed stays visible, Backspace having taken back the Enter.
    QCOMPARE(TextOut()->toPlainText(), QString::fromUtf8("A\u00E4\u20AC\u0100\u00E9"));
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
    // The 0 shows as its byte picture, drawn as "00" in a box.
    QTest::newRow("byte 0") << Bytes{0} << QStringList{"0 "}
                            << QStringList{QString::fromUtf8("\uF700")};
  }
  void receivedBytesShowAsNumbersAndAsText() {
    QFETCH(Bytes, bytes);
    QFETCH(QStringList, numbers);
    QFETCH(QStringList, text);
    BoardSendsAndTick(bytes);
    QCOMPARE(Lines(BinIn()), numbers);
    QCOMPARE(Lines(TextIn()), text);
    QCOMPARE(terminal::BinInLine, numbers.size() - 1);
    QCOMPARE(terminal::TextInLine, text.size() - 1);
  }

  // A stream of status lines while the window runs: the views always show
  // the newest line, unless the user scrolled up; scrolled back to the end,
  // they follow again.
  void theViewsFollowTheNewestLineUnlessTheUserScrolledUp() {
    BoardStreams(StatusLines(500), 340, 10);
    QTRY_COMPARE_WITH_TIMEOUT(serial::SerialBytesWaiting(), 0u, 5000);
    QTRY_COMPARE(Numbers(BinIn()).size(), 500 * 34);
    for (ReceiveBox* box : {BinIn(), TextIn()}) {
      QVERIFY(box->verticalScrollBar()->isVisible());
      QVERIFY(ShowsLastLine(box));
      QVERIFY(box->Following());
    }
    QCOMPARE(TextIn()->LineCount(), 1001);  // 26 + 7 characters a line, and the empty one

    // Scrolled up three notches, the view stays on its text.
    ReceiveBox* text = TextIn();
    Wheel(text, 3);
    QVERIFY(!text->Following());
    const int top = text->FirstLineShown();
    const QString top_line = text->LineText(top);
    QVERIFY(top < text->LineCount() - text->RowsShown());
    BoardSendsAndTick(StatusLines(1));
    QCOMPARE(text->LineCount(), 1003);
    QCOMPARE(text->FirstLineShown(), top);
    QCOMPARE(text->LineText(top), top_line);
    QVERIFY(ShowsLastLine(BinIn()));  // the other view goes on following

    // Back at the end, it follows again.
    Wheel(text, -3);
    QVERIFY(!text->Following());
    Wheel(text, -3);
    QVERIFY(text->Following());
    BoardSendsAndTick(StatusLines(1));
    QVERIFY(ShowsLastLine(text));
    QCOMPARE(text->LineText(text->LineCount() - 2), QString::fromUtf8("l well\u240D"));
  }

  // The port's reader keeps what arrives between ticks: 600 bytes waiting
  // at a tick are all shown. Only what the reader cannot hold any more is
  // purged, once more than 500 bytes of it are still waiting after the tick
  // took the rest; the display goes on with the bytes that arrive afterwards.
  void onlyMoreThan500BytesBeyondWhatATickTookArePurged() {
    BoardSendsAndTick(Repeated('x', 600));
    QCOMPARE(Numbers(BinIn()).size(), 600);

    const Bytes chunk(4096, '7');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (board_->Offer(chunk) > 0) continue;
      if (serial::SerialBytesWaiting() >= serial::PortReader::kHeldBytes) break;
      usleep(1000);
    }
    QVERIFY(serial::SerialBytesWaiting() > serial::PortReader::kHeldBytes + 500);
    form_->form().Timer1Timer();
    QCOMPARE(serial::SerialBytesWaiting(), 0u);
    QCOMPARE(BinIn()->LineCount(), terminal::kMostReceiveLines);
    QVERIFY(ShowsLastLine(BinIn()));
    QTest::mouseClick(ui().Clear, Qt::LeftButton);
    BoardSendsAndTick({'o', 'k'});
    QCOMPARE(Lines(BinIn()), QStringList{"111 107 "});
    QCOMPARE(Lines(TextIn()), QStringList{"ok"});
  }

  // 2,000 bytes within about two ticks: a tick would find about 1,000
  // waiting, but the port is read whenever bytes arrive, on every way the
  // port is opened while the poll runs.
  void aStreamFasterThanATickCanHoldIsShownWhole_data() {
    QTest::addColumn<Opened>("opened");
    QTest::newRow("tab entered") << Opened::kTabEntered;
    QTest::newRow("tab entered again") << Opened::kTabEnteredAgain;
    QTest::newRow("115200 picked") << Opened::kRatePicked;
    QTest::newRow("115200 picked on the Start tab") << Opened::kRatePickedOnStart;
    QTest::newRow("COM3 chosen in the menu") << Opened::kMenu;
  }
  void aStreamFasterThanATickCanHoldIsShownWhole() {
    QFETCH(Opened, opened);
    switch (opened) {
      case Opened::kTabEntered:
        break;
      case Opened::kTabEnteredAgain:
        SelectTab(kStart);
        SelectTab(kTerminal);
        break;
      case Opened::kRatePicked:
        PickBaud("115200");
        break;
      case Opened::kRatePickedOnStart:
        SelectTab(kStart);
        PickBaud("115200");
        break;
      case Opened::kMenu:
        ui().ComItems[2]->trigger();
        break;
    }
    QVERIFY(ui().Timer1->isActive());

    Bytes stream(2000);
    QStringList numbers;
    for (std::size_t i = 0; i < stream.size(); ++i) {
      stream[i] = static_cast<std::uint8_t>(i * 7);
      numbers.append(QString::number(stream[i]));
    }
    BoardStreams(stream, 50, 5);
    QTRY_COMPARE_WITH_TIMEOUT(Numbers(BinIn()), numbers, 5000);
    QCOMPARE(serial::SerialBytesWaiting(), 0u);
  }

  void whileThePollIsOffBytesWaitInThePortUnshown() {
    SelectTab(kStart);
    QVERIFY(!ui().Timer1->isActive());
    board_->Send({1, 2, 3});
    QTRY_COMPARE(serial::SerialBytesWaiting(), 3u);
    QTest::qWait(200);
    QCOMPARE(serial::SerialBytesWaiting(), 3u);
    QCOMPARE(Lines(BinIn()), QStringList{""});
  }

  // A hung-up line stays readable for ever; reading it on would keep the
  // machine busy. The next open reads the new line.
  void aBoardThatHangsUpLeavesTheWindowIdle() {
    board_.reset();
    QTRY_VERIFY(serial::SerialHungUp());
    const auto cpu_seconds = [] {
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double before = cpu_seconds();
    QTest::qWait(300);
    QVERIFY2(cpu_seconds() - before < 0.15, qPrintable(QString::number(cpu_seconds() - before)));
    QCOMPARE(Lines(BinIn()), QStringList{""});

    board_ = std::make_unique<pelorin::testing::PseudoTerminal>(3);
    SelectTab(kStart);
    SelectTab(kTerminal);
    board_->Send({'o', 'k'});
    QTRY_COMPARE(Lines(TextIn()), QStringList{"ok"});
  }

  void clearRestartsBothViewsAtLineZero() {
    TypeKeys(BinOut(), "4");
    TypeKeys(TextOut(), "q");
    BoardReceives(1);
    BoardSendsAndTick(Repeated('a', 30));
    QCOMPARE(terminal::TextInLine, 1);
    QTest::mouseClick(ui().Clear, Qt::LeftButton);
    QCOMPARE(Text(BinIn()), QString());
    QCOMPARE(Text(BinOut()), QString());
    QCOMPARE(Text(TextIn()), QString());
    QCOMPARE(Text(TextOut()), QString());
    QCOMPARE(terminal::BinInLine, 0);
    QCOMPARE(terminal::TextInLine, 0);
    BoardSendsAndTick({'B'});
    QCOMPARE(Lines(BinIn()), QStringList{"66 "});
    QCOMPARE(Lines(TextIn()), QStringList{"B"});
    // The value being typed survives Clear.
    TypeKeys(BinOut(), "2\r");
    QCOMPARE(BoardReceives(1), Bytes{42});
  }

  void enteringTheTabAgainEmptiesTheViewsForgetsTheValueAndPurges() {
    BoardSendsAndTick({'a', 'b'});
    TypeKeys(BinOut(), "7");
    SelectTab(kStart);
    QVERIFY(serial::SerialHandle > 0);
    BoardSends({'c', 'd'});
    SelectTab(kTerminal);
    QCOMPARE(Text(BinIn()), QString());
    QCOMPARE(Text(BinOut()), QString());
    QCOMPARE(Text(TextIn()), QString());
    QCOMPARE(Text(TextOut()), QString());
    QCOMPARE(serial::SerialBytesWaiting(), 0u);
    QVERIFY(ui().Timer1->isActive());
    form_->form().Timer1Timer();
    QCOMPARE(Lines(BinIn()), QStringList{""});
    TypeKeys(BinOut(), "\r");
    QCOMPARE(BoardReceives(1), Bytes{0});
  }

  // A pseudo-terminal has no modem lines, so RTS cannot be seen here; the
  // rate, the timeouts and the timer can.
  void baudSelReopensThePortAtTheRateItShows() {
    QCOMPARE(board_->BaudRate(), 9600u);
    BoardSendsAndTick({'x'});
    PickBaud("115200");
    QCOMPARE(board_->BaudRate(), 115200u);
    QVERIFY(ui().Timer1->isActive());
    QCOMPARE(Lines(BinIn()), QStringList{"120 "});  // the views go on
    const auto start = std::chrono::steady_clock::now();
    QCOMPARE(serial::SerialReadByte(), -1);
    QVERIFY(std::chrono::steady_clock::now() - start <
            std::chrono::milliseconds(serial::kSerialOpenTimeoutMs));

    // The tab reopens the port at 9600, whatever the box shows.
    SelectTab(kStart);
    SelectTab(kTerminal);
    QCOMPARE(board_->BaudRate(), 9600u);
    QCOMPARE(Baud()->currentText(), QString("115200"));

    // On the Start tab the timer is off; a change of the rate starts it.
    SelectTab(kStart);
    QVERIFY(!ui().Timer1->isActive());
    PickBaud("38400");
    QCOMPARE(board_->BaudRate(), 38400u);
    QVERIFY(ui().Timer1->isActive());
  }

  // Typed into the box, a text reopens the port once it is finished (Enter,
  // or the focus leaving the box) and only when it is a rate; nothing
  // completes it. The port's rate after each step, as stty sees it on the
  // pseudo-terminal; a text that is no rate says so in the box's tip.
  void baudSelOpensOnlyAtAFinishedRate() {
    if (::geteuid() != 0) QSKIP("stty may not open a port the window holds alone, but as root");
    const auto stty_speed = [this] {
      const std::string out = dir_->File("stty.out");
      pelorin::testing::RunCommand("stty -F " + pelorin::testing::ShellQuoted(board_->device()) +
                                   " speed > " + out + " 2>&1");
      return QString::fromStdString(pelorin::testing::ReadText(out)).trimmed();
    };
    form_->activateWindow();
    QApplication::setActiveWindow(form_.get());
    Baud()->setFocus();
    QLineEdit* edit = Baud()->lineEdit();
    struct Step {
      QString keys;
      QString shown;    // the box's text after the keys
      QString speed;    // stty's
      QString no_rate;  // the text the box's tip names as no rate; empty: no tip
    } steps[] = {
        {"1", "1", "9600", ""},  // typing: nothing opens, nothing completes
        {"2", "12", "9600", ""},
        {"\r", "12", "9600", "12"},  // finished, but 12 is no rate
        {"\b\babc\r", "abc", "9600", "abc"},
        {"\b\b\b115200", "115200", "9600", "abc"},  // the tip waits for the next finish
        {"\r", "115200", "115200", ""},             // Enter: open at it
    };
    edit->selectAll();
    TypeKeys(edit, "\b");
    for (const Step& step : steps) {
      TypeKeys(edit, step.keys);
      QCOMPARE(Baud()->currentText(), step.shown);
      QCOMPARE(stty_speed(), step.speed);
      QCOMPARE(board_->BaudRate(), step.speed.toUInt());
      const QString tip = Baud()->toolTip();
      if (step.no_rate.isEmpty()) {
        QVERIFY2(tip.isEmpty(), qPrintable(step.keys + ": " + tip));
      } else {
        QCOMPARE(tip, "\"" + step.no_rate + "\" is no baud rate: the port stays at 9600 baud");
      }
    }
    // Leaving the box finishes a text as Enter does.
    edit->selectAll();
    TypeKeys(edit, "4800");
    QCOMPARE(stty_speed(), QString("115200"));
    TextOut()->setFocus();
    QCOMPARE(stty_speed(), QString("4800"));
    QVERIFY(Baud()->toolTip().isEmpty());
  }

  // A rate typed and confirmed reopens the port but joins no list; the box
  // shows the longest item whole.
  void baudSelKeepsItsNineItemsAndShowsThemWhole() {
    const QStringList items{"300",  "600",   "1200",  "2400",  "4800",
                            "9600", "19200", "38400", "115200"};
    const auto listed = [this] {
      QStringList texts;
      for (int i = 0; i < Baud()->count(); ++i) texts.append(Baud()->itemText(i));
      return texts;
    };
    QCOMPARE(listed(), items);
    Baud()->lineEdit()->selectAll();
    TypeKeys(Baud()->lineEdit(), "57600\r");
    QCOMPARE(board_->BaudRate(), 57600u);
    QCOMPARE(listed(), items);
    QCOMPARE(Baud()->currentText(), QString("57600"));

    Baud()->setCurrentIndex(Baud()->findText("115200"));
    // Shown whole, the text looks the same from its start and from its end;
    // a text wider than the box would scroll to keep the cursor in sight.
    QLineEdit* edit = Baud()->lineEdit();
    TextOut()->setFocus();
    edit->home(false);
    const QImage from_start = edit->grab().toImage();
    edit->end(false);
    const QImage from_end = edit->grab().toImage();
    QCOMPARE(from_end, from_start);
    edit->setText("1152000");  // one digit more does not fit
    edit->home(false);
    const QImage longer_from_start = edit->grab().toImage();
    edit->end(false);
    QVERIFY(edit->grab().toImage() != longer_from_start);
  }

  void eachViewKeepsItsNewestTenThousandLinesAndShowsTheNewest() {
    constexpr int kReturns = terminal::kMostReceiveLines + 50;
    constexpr int kChunk = 400;  // below the backlog, so nothing is purged
    for (int sent = 0; sent < kReturns; sent += kChunk) {
      BoardSendsAndTick(Repeated(13, std::min(kChunk, kReturns - sent)));
    }
    BoardSendsAndTick({'e', 'n', 'd'});
    const QStringList text = Lines(TextIn());
    QCOMPARE(text.size(), terminal::kMostReceiveLines);
    QCOMPARE(terminal::TextInLine, terminal::kMostReceiveLines - 1);
    QCOMPARE(text.front(), QString::fromUtf8("\u240D"));
    QCOMPARE(text.back(), QString("end"));
    QCOMPARE(Lines(BinIn()).size(), (kReturns + 3) / 14 + 1);
    QVERIFY(ShowsLastLine(TextIn()));
  }
};

QTEST_MAIN(TerminalWindowTest)
#include "terminal_window_test.moc"
