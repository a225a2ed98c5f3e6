#include "terminal/terminal.h"

#include <utility>
#include <vector>

#include "serial/port_reader.h"
#include "serial/serial_port.h"
#include "terminal/display.h"

namespace pelorin::terminal {

// The module's state at its start values; ResetTerminal() restores them.
std::int32_t ByteEntryValue = 0;
std::int32_t BinInLine = 0;
std::int32_t TextInLine = 0;
namespace {
TerminalBoxes boxes;
ReceiveLines numbers;  // MemoBinIn
ReceiveLines text;     // MemoTextIn
// The bytes one pass of ReadWaitingBytes took from the port; kept to keep
// its capacity.
std::vector<std::uint8_t> taken;
}  // namespace

void ResetTerminal() {
  ByteEntryValue = 0;
  BinInLine = 0;
  TextInLine = 0;
  boxes = {};
  numbers = ReceiveLines();
  text = ReceiveLines();
  taken.clear();
}

namespace {

constexpr std::uint8_t kEnter = 13;
constexpr int kDecimalBase = 10;

void EmptyView(ReceiveView* view) {
  if (view != nullptr) view->Empty();
}

void EmptyBox(const std::function<void()>& empty) {
  if (empty) empty();
}

void BringUpToDate(ReceiveLines& lines, ReceiveView* view) {
  if (!lines.Changed()) return;
  const int dropped = lines.TakeDropped();
  if (view != nullptr) view->Show(lines, dropped);
}

static_assert(kTickShowsBytes == serial::PortReader::kHeldBytes,
              "a tick shows what the port's reader can hold");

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
  // The bytes taken are shown in this call, and bytes arriving meanwhile are
  // taken and shown too, up to what one tick can show. What is waiting beyond
  // that after a byte is shown counts against the backlog.
  std::uint32_t handled = 0;
  taken.clear();
  while (handled < kTickShowsBytes &&
         serial::SerialTakeReceived(taken, kTickShowsBytes - handled) > 0) {
    for (const std::uint8_t b : taken) {
      ShowReceivedByte(b, numbers, text);
      ++handled;
      if (serial::SerialBytesWaiting() > kTickShowsBytes - handled + kReceiveBacklog) {
        serial::SerialPurge();
      }
    }
    taken.clear();
  }
  BinInLine = numbers.LastLine();
  TextInLine = text.LastLine();
  return handled;
}

void Timer1Timer() {
  ReadWaitingBytes();
  BringUpToDate(numbers, boxes.MemoBinIn);
  BringUpToDate(text, boxes.MemoTextIn);
}

void ClearClick() {
  // The models first, so that each view shows its emptied lines.
  numbers.Empty();
  text.Empty();
  EmptyView(boxes.MemoBinIn);
  EmptyBox(boxes.EmptyMemoBinOut);
  EmptyView(boxes.MemoTextIn);
  EmptyBox(boxes.EmptyMemoTextOut);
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

std::optional<std::uint32_t> BaudRateOf(std::string_view rate_text) {
  constexpr std::size_t kMostDigits = 7;  // 4,000,000, the fastest termios names, has 7
  if (rate_text.empty() || rate_text.size() > kMostDigits) return std::nullopt;
  std::uint32_t rate = 0;
  for (const char c : rate_text) {
    if (c < '0' || c > '9') return std::nullopt;
    rate = rate * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (rate == 0 || !serial::SerialRateSettable(rate)) return std::nullopt;
  return rate;
}

std::string NoRateText(std::string_view rate_text, std::uint32_t port_rate) {
  std::string text = "\"" + std::string(rate_text) + "\" is no baud rate: ";
  if (port_rate == 0) return text + "no port is open";
  return text + "the port stays at " + std::to_string(port_rate) + " baud";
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
