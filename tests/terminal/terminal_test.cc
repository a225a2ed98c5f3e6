// The terminal's handlers on a real pseudo-terminal: the module holds the
// slave side as COM3, the test plays the board on the master side and reads
// the receive views through views that record their edits.
#include "terminal/terminal.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "serial/port_reader.h"
#include "serial/serial_port.h"
#include "terminal/display.h"
#include "terminal/receive_lines.h"
#include "tests/support/pty.h"

namespace pelorin::terminal {
namespace {

using Bytes = std::vector<std::uint8_t>;
using LineList = std::vector<std::string>;

// A view that copies the lines it is shown and counts the times.
class RecordingView : public ReceiveView {
 public:
  RecordingView(std::vector<std::string>* calls, const char* name) : calls_(calls), name_(name) {}
  void Empty() override {
    lines = {""};
    calls_->push_back(std::string("empty ") + name_);
  }
  void Show(const ReceiveLines& shown, int) override {
    lines.clear();
    for (int i = 0; i < shown.LineCount(); ++i) lines.push_back(shown.Line(i));
    ++edits;
    if (during_edit) during_edit();
  }
  LineList lines{""};
  int edits = 0;
  std::function<void()> during_edit;  // what else happens while the edit runs

 private:
  std::vector<std::string>* calls_;
  const char* name_;
};

class TerminalOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(serial::SerialOpen("COM3:9600,N,8,1"), 1);
    BindTerminalBoxes({
        .MemoBinIn = &bin_in_,
        .EmptyMemoBinOut = [this] { calls_.push_back("empty MemoBinOut"); },
        .MemoTextIn = &text_in_,
        .EmptyMemoTextOut = [this] { calls_.push_back("empty MemoTextOut"); },
    });
    ClearClick();
    calls_.clear();
  }

  // The board sends bytes; returns once the port counts them all waiting.
  void BoardSends(const Bytes& bytes) {
    const std::uint32_t before = serial::SerialBytesWaiting();
    board_.Send(bytes);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (serial::SerialBytesWaiting() < before + bytes.size()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "bytes never arrived";
      usleep(1000);
    }
  }

  void Type(const std::string& keys, void (*handler)(std::uint8_t)) {
    for (char k : keys) handler(static_cast<std::uint8_t>(k));
  }

  // How many numbers MemoBinIn shows.
  int NumbersShown() const {
    int count = 0;
    for (const std::string& line : bin_in_.lines) {
      for (char c : line) count += c == ' ';
    }
    return count;
  }

  testing::PseudoTerminal board_{3};
  std::vector<std::string> calls_;
  RecordingView bin_in_{&calls_, "MemoBinIn"};
  RecordingView text_in_{&calls_, "MemoTextIn"};
};

TEST_F(TerminalOnPty, EnterInMemoBinOutSendsTheValueTypedSinceTheLastEnter) {
  struct Case {
    const char* keys;
    std::uint8_t sent;
  } cases[] = {
      {"65\r", 65},     {"1234\r", 255},         {"\r", 0},      {"1a2\r", 12},
      {"12\b3\r", 123}, {"999999999999\r", 255}, {"255\r", 255}, {"256\r", 255},
      {"007\r", 7},     {" 4 2\r", 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const std::string keys = c.keys;
    Type(keys.substr(0, keys.size() - 1), Memo1OnkeyPress);
    EXPECT_EQ(board_.Received(1, 50), Bytes{}) << "sent before Enter";
    Memo1OnkeyPress('\r');
    EXPECT_EQ(board_.Received(1), Bytes{c.sent});
    EXPECT_EQ(ByteEntryValue, 0);
  }
  EXPECT_EQ(board_.Received(1, 100), Bytes{});
}

TEST_F(TerminalOnPty, EveryCharacterTypedIntoMemoTextOutIsSentAtOnce) {
  for (std::uint8_t k : {65, 13, 8, 27, 0, 0xE4, 0x80, 255}) {
    Memo3OnkeyPress(k);
    EXPECT_EQ(board_.Received(1), Bytes{k});
  }
  EXPECT_EQ(board_.Received(1, 50), Bytes{});
}

TEST_F(TerminalOnPty, APollShowsEveryWaitingByteWithOneUpdatePerView) {
  BoardSends({72, 105, 13, 10});
  Timer1Timer();
  EXPECT_EQ(bin_in_.lines, (LineList{"72 105 13 10 "}));
  EXPECT_EQ(text_in_.lines, (LineList{"Hi\u240D", ""}));
  EXPECT_EQ(BinInLine, 0);
  EXPECT_EQ(TextInLine, 1);
  EXPECT_EQ(bin_in_.edits, 1);
  EXPECT_EQ(text_in_.edits, 1);

  // Two dozen number lines and eleven text lines arrive in one tick: still
  // one update each. A tick with nothing waiting edits nothing.
  BoardSends(Bytes(264, 200));
  Timer1Timer();
  Timer1Timer();
  EXPECT_EQ(bin_in_.edits, 2);
  EXPECT_EQ(text_in_.edits, 2);
  EXPECT_EQ(BinInLine, 24);
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += "200 ";
  EXPECT_EQ(bin_in_.lines[1], eleven);
  EXPECT_EQ(TextInLine, 11);
  EXPECT_EQ(text_in_.lines.size(), 12u);
}

// A long update of each view: 400 bytes arrive during each one. Together
// they are more than the backlog, but each is taken by a read of its own.
TEST_F(TerminalOnPty, BytesArrivingDuringTheUpdatesOfATickAreNotPurged) {
  bin_in_.during_edit = [this] { BoardSends(Bytes(400, 'n')); };
  text_in_.during_edit = [this] { BoardSends(Bytes(400, 't')); };
  BoardSends({'a'});
  Timer1Timer();
  bin_in_.during_edit = nullptr;
  text_in_.during_edit = nullptr;
  Timer1Timer();
  EXPECT_EQ(NumbersShown(), 801);
  EXPECT_EQ(text_in_.lines.back(), std::string(801 % 26, 't'));
}

TEST_F(TerminalOnPty, BytesTakenBetweenTicksReachTheViewsOnTheNextTick) {
  struct Case {
    std::size_t waiting;
    std::uint32_t handled;
  } cases[] = {{0, 0}, {30, 30}, {26, 26}, {502, 502}};
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waiting);
    if (c.waiting > 0) BoardSends(Bytes(c.waiting, 'a'));
    EXPECT_EQ(ReadWaitingBytes(), c.handled);
    EXPECT_EQ(serial::SerialBytesWaiting(), 0u);
    sent += c.handled;
  }
  // The models went on; the views wait for the tick.
  EXPECT_EQ(bin_in_.edits, 0);
  EXPECT_EQ(text_in_.edits, 0);
  EXPECT_EQ(TextInLine, 558 / 26);
  Timer1Timer();
  EXPECT_EQ(bin_in_.edits, 1);
  EXPECT_EQ(text_in_.edits, 1);
  EXPECT_EQ(NumbersShown(), static_cast<int>(sent));
  EXPECT_EQ(text_in_.lines.back(), std::string(558 % 26, 'a'));
}

// The port's reader keeps what arrives while the window is busy elsewhere:
// all of it waits for the tick, and none of it counts against the backlog.
TEST_F(TerminalOnPty, EverythingReceivedBeforeATickIsShownByIt) {
  for (std::size_t waiting : {501, 502, 2000, 60000}) {
    SCOPED_TRACE(waiting);
    ClearClick();
    BoardSends(Bytes(waiting, 'x'));
    Timer1Timer();
    EXPECT_EQ(NumbersShown(), static_cast<int>(waiting));
    EXPECT_EQ(serial::SerialBytesWaiting(), 0u);
  }
}

// Only more bytes than the reader can hold leave the device's queue growing:
// after the tick has taken what the reader held, more than 500 are still
// waiting, and they go. The display goes on with what arrives afterwards.
TEST_F(TerminalOnPty, MoreThan500WaitingBeyondWhatATickTookPurgesThem) {
  const Bytes chunk(4096, '7');
  std::size_t sent = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Until the reader is full and the pseudo-terminal takes no more.
  while (std::chrono::steady_clock::now() < deadline) {
    if (const std::size_t n = board_.Offer(chunk); n > 0) {
      sent += n;
    } else if (serial::SerialBytesWaiting() >= serial::PortReader::kHeldBytes) {
      break;
    } else {
      usleep(1000);
    }
  }
  ASSERT_GE(serial::SerialBytesWaiting(), serial::PortReader::kHeldBytes);
  ASSERT_GT(sent, serial::PortReader::kHeldBytes + kReceiveBacklog);
  const std::uint32_t shown = ReadWaitingBytes();
  EXPECT_EQ(shown, serial::PortReader::kHeldBytes);
  EXPECT_EQ(serial::SerialBytesWaiting(), 0u);
  usleep(20000);
  EXPECT_EQ(serial::SerialBytesWaiting(), 0u) << "the device's queue was not purged";

  ClearClick();
  BoardSends({'o', 'k'});
  Timer1Timer();
  EXPECT_EQ(bin_in_.lines, (LineList{"111 107 "}));
  EXPECT_EQ(text_in_.lines, (LineList{"ok"}));
}

// The rule's edge: once the tick has shown all it can, 500 bytes still
// waiting are kept for the next tick, 501 are purged.
TEST_F(TerminalOnPty, ExactlyFiveHundredWaitingBeyondATickAreKeptAndOneMoreIsPurged) {
  struct Case {
    std::uint32_t beyond;  // waiting once the reader is full
    std::uint32_t next_tick_shows;
  } cases[] = {{kReceiveBacklog, kReceiveBacklog}, {kReceiveBacklog + 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.beyond);
    const std::size_t total = serial::PortReader::kHeldBytes + c.beyond;
    std::size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sent < total && std::chrono::steady_clock::now() < deadline) {
      const Bytes chunk(std::min<std::size_t>(4096, total - sent), '7');
      if (const std::size_t n = board_.Offer(chunk); n > 0) {
        sent += n;
      } else {
        usleep(1000);
      }
    }
    ASSERT_EQ(sent, total);
    while (serial::SerialBytesWaiting() < total && std::chrono::steady_clock::now() < deadline) {
      usleep(1000);
    }
    ASSERT_EQ(serial::SerialBytesWaiting(), total);
    EXPECT_EQ(ReadWaitingBytes(), kTickShowsBytes);
    usleep(20000);
    EXPECT_EQ(ReadWaitingBytes(), c.next_tick_shows);
    ClearClick();
  }
}

TEST_F(TerminalOnPty, ClearEmptiesTheFourBoxesAndRestartsBothViewsAtLineZero) {
  Memo1OnkeyPress('4');
  BoardSends(Bytes(30, 'a'));
  Timer1Timer();
  ASSERT_EQ(TextInLine, 1);
  BoardSends({'B'});  // waiting across the Clear

  ClearClick();
  EXPECT_EQ(calls_, (std::vector<std::string>{"empty MemoBinIn", "empty MemoBinOut",
                                              "empty MemoTextIn", "empty MemoTextOut"}));
  EXPECT_EQ(BinInLine, 0);
  EXPECT_EQ(TextInLine, 0);
  Timer1Timer();
  EXPECT_EQ(bin_in_.lines, (LineList{"66 "}));
  EXPECT_EQ(text_in_.lines, (LineList{"B"}));

  // The value being typed survives Clear.
  Memo1OnkeyPress('2');
  Memo1OnkeyPress('\r');
  EXPECT_EQ(board_.Received(1), Bytes{42});
}

TEST_F(TerminalOnPty, TheResetForgetsTheTypedValueEmptiesTheBoxesAndPurgesTheQueue) {
  Memo1OnkeyPress('7');
  BoardSends({1, 2, 3});
  Timer1Timer();
  BoardSends({4, 5});

  TerminalReset([this] { calls_.push_back("show panel"); },
                [this] { calls_.push_back("start poll"); });
  EXPECT_EQ(calls_,
            (std::vector<std::string>{"show panel", "empty MemoBinIn", "empty MemoBinOut",
                                      "empty MemoTextIn", "empty MemoTextOut", "start poll"}));
  EXPECT_EQ(serial::SerialBytesWaiting(), 0u);
  Timer1Timer();
  EXPECT_EQ(bin_in_.lines, (LineList{""}));
  EXPECT_EQ(BinInLine, 0);
  Memo1OnkeyPress('\r');
  EXPECT_EQ(board_.Received(1), Bytes{0});
}

TEST_F(TerminalOnPty, TheBaudBoxReopensThePortAtTheRateItShowsWithShortTimeouts) {
  BoardSends({'x'});
  Timer1Timer();
  BaudSelChange(3, "115200");
  EXPECT_EQ(board_.BaudRate(), 115200u);
  // The views and values go on.
  EXPECT_EQ(bin_in_.lines, (LineList{"120 "}));
  BoardSends({'y'});
  Timer1Timer();
  EXPECT_EQ(bin_in_.lines, (LineList{"120 121 "}));

  // A read with nothing waiting gives up after 2 ms, not the 300 of an open.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(serial::SerialReadByte(), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(serial::kSerialOpenTimeoutMs));

  // A half-typed rate keeps the port's rate; the port stays open.
  BaudSelChange(3, "11");
  EXPECT_EQ(board_.BaudRate(), 115200u);
  Memo3OnkeyPress('z');
  EXPECT_EQ(board_.Received(1), Bytes{'z'});
}

TEST(BaudDescriptor, NamesTheSelectedPortAndTheTextAsItStands) {
  struct Case {
    int port;
    const char* text;
    const char* descriptor;
  } cases[] = {
      {3, "115200", "COM3:115200,N,8,1"}, {9, "300", "COM9:300,N,8,1"},
      {0, "9600", "COM0:9600,N,8,1"},     {3, "", "COM3:,N,8,1"},
      {3, "11", "COM3:11,N,8,1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BaudDescriptor(c.port, c.text), c.descriptor);
  }
}

TEST_F(TerminalOnPty, WithNoPortTypingSendsNothingAndThePollShowsNothing) {
  BoardSends({1, 2});
  serial::SerialClose();
  Memo3OnkeyPress('a');
  Memo1OnkeyPress('\r');
  Timer1Timer();
  EXPECT_EQ(board_.Received(1, 100), Bytes{});
  EXPECT_EQ(bin_in_.edits, 0);
  EXPECT_EQ(text_in_.edits, 0);

  // COM0 names no device: the baud box leaves the terminal without a port.
  BaudSelChange(0, "9600");
  EXPECT_EQ(serial::SerialHandle, serial::kInvalidSerialHandle);
  Memo3OnkeyPress('a');
  EXPECT_EQ(board_.Received(1, 100), Bytes{});
}

TEST_F(TerminalOnPty, EachViewKeepsItsNewestTenThousandLines) {
  constexpr int kReturns = kMostReceiveLines + 50;
  constexpr int kChunk = 400;  // below the backlog, so nothing is purged
  for (int sent = 0; sent < kReturns; sent += kChunk) {
    BoardSends(Bytes(std::min(kChunk, kReturns - sent), 13));
    Timer1Timer();
  }
  BoardSends({'e', 'n', 'd'});
  Timer1Timer();
  EXPECT_EQ(text_in_.lines.size(), static_cast<std::size_t>(kMostReceiveLines));
  EXPECT_EQ(TextInLine, kMostReceiveLines - 1);
  EXPECT_EQ(text_in_.lines.front(), "\u240D");
  EXPECT_EQ(text_in_.lines.back(), "end");
  // 14 numbers of "13 " to a line.
  EXPECT_EQ(BinInLine, (kReturns + 3) / 14);
  EXPECT_EQ(NumbersShown(), kReturns + 3);
}

}  // namespace
}  // namespace pelorin::terminal
