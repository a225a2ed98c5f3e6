#include "terminal/terminal.h"

#include <utility>

#include "serial/serial_port.h"
#include "terminal/display.h"

namespace pelorin::terminal {

std::int32_t ByteEntryValue = 0;
std::int32_t BinInLine = 0;
std::int32_t TextInLine = 0;

namespace {

constexpr std::uint8_t kEnter = 13;
constexpr int kDecimalBase = 10;

TerminalBoxes boxes;
ReceiveLines numbers;  // MemoBinIn
ReceiveLines text;     // MemoTextIn

void EmptyView(ReceiveView* view) {
  if (view != nullptr) view->Empty();
}

void EmptyBox(const std::function<void()>& empty) {
  if (empty) empty();
}

void BringUpToDate(ReceiveLines& lines, ReceiveView* view) {
  if (!lines.Changed()) return;
  const ReceiveEdit edit = lines.TakeEdit();
  if (view != nullptr) view->Apply(edit);
}

}  // namespace

void BindTerminalBoxes(TerminalBoxes bound) {
  boxes = std::move(bound);
}

void Memo1OnkeyPress(std::uint8_t k) {
  if (k >= '0' && k <= '9') {
    if (ByteEntryValue <= kLargestByteValue) {
      ByteEntryValue = ByteEntryValue * kDecimalBase + (k - '0');
    }
  } else if (k == kEnter) {
    if (ByteEntryValue > kLargestByteValue) ByteEntryValue = kLargestByteValue;
    serial::SerialWriteByte(ByteEntryValue);
    ByteEntryValue = 0;
  }
}

void Memo3OnkeyPress(std::uint8_t k) {
  serial::SerialWriteByte(k);
}

std::uint32_t ReadWaitingBytes() {
  // The count asked after a byte also decides whether the next one is
  // handled: the queue only grows until this loop reads or purges it.
  std::uint32_t handled = 0;
  std::uint32_t waiting = serial::SerialBytesWaiting();
  while (waiting > 0) {
    ShowReceivedByte(serial::SerialReadByte(), numbers, text);
    ++handled;
    BinInLine = numbers.LastLine();
    TextInLine = text.LastLine();
    waiting = serial::SerialBytesWaiting();
    if (waiting > kReceiveBacklog) {
      serial::SerialPurge();
      waiting = serial::SerialBytesWaiting();
    }
  }
  return handled;
}

void Timer1Timer() {
  // A view's edit keeps the event thread busy for milliseconds at a fast
  // rate; what arrives meanwhile is taken before the next edit and before
  // the views are painted, so no two of them add up against the backlog.
  ReadWaitingBytes();
  BringUpToDate(numbers, boxes.MemoBinIn);
  ReadWaitingBytes();
  BringUpToDate(text, boxes.MemoTextIn);
  ReadWaitingBytes();
}

void ClearClick() {
  EmptyView(boxes.MemoBinIn);
  EmptyBox(boxes.EmptyMemoBinOut);
  EmptyView(boxes.MemoTextIn);
  EmptyBox(boxes.EmptyMemoTextOut);
  numbers.Empty();
  text.Empty();
  BinInLine = 0;
  TextInLine = 0;
}

std::string BaudDescriptor(int port, std::string_view rate_text) {
  std::string descriptor = "COM" + std::to_string(port) + ":";
  descriptor.append(rate_text);
  descriptor.append(",N,8,1");
  return descriptor;
}

void BaudSelChange(int selected_port, std::string_view rate_text) {
  serial::SerialOpen(BaudDescriptor(selected_port, rate_text));
  serial::SerialSetTimeouts(kBaudChangeTimeoutMs);
}

void TerminalReset(const std::function<void()>& show_panel,
                   const std::function<void()>& start_poll) {
  ByteEntryValue = 0;
  show_panel();
  ClearClick();
  start_poll();
  serial::SerialPurge();
}

}  // namespace pelorin::terminal
