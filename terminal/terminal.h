// The Terminal tab: decimal and text entry, the poll that shows received
// bytes as numbers and as text, Clear, the baud box and the reset on entering
// the tab.
//
// Owns ByteEntryValue, BinInLine and TextInLine and the line models of the
// two receive views, MemoBinIn and MemoTextIn, which the window binds
// together with a way to empty its two send boxes. Called by the main window
// from its handlers, on its event thread only; reaches the board only through
// the serial module's one port. It never opens the port at 9600 (port
// selection does), never starts the poll timer (the window does) and never
// reports a failure: with no port, typing sends nothing and the poll shows
// nothing.
#ifndef PELORIN_TERMINAL_TERMINAL_H_
#define PELORIN_TERMINAL_TERMINAL_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/receive_lines.h"

namespace pelorin::terminal {

// The decimal value being typed in MemoBinOut and not yet sent.
extern std::int32_t ByteEntryValue;
// The index of the line of MemoBinIn (MemoTextIn) that receives the next
// number (character): always the last line of that view, as the next tick
// shows it.
extern std::int32_t BinInLine;
extern std::int32_t TextInLine;

// Puts the three counters back to 0, empties both receive views' lines and
// unbinds the boxes, as at start.
void ResetTerminal();

// A typed value above this is sent as this.
inline constexpr std::int32_t kLargestByteValue = 255;
// When more received bytes than this are waiting after one is shown, beyond
// what the tick can still show, both directions are purged: it bounds how far
// the queue runs ahead of the views.
inline constexpr std::uint32_t kReceiveBacklog = 500;
// What one tick can show at most: the views hold 10,000 lines of up to 26
// characters, about this many bytes; the port's reader holds as many.
inline constexpr std::uint32_t kTickShowsBytes = 256 * 1024;
// The port's timeouts after a change of the baud rate.
inline constexpr std::int32_t kBaudChangeTimeoutMs = 2;

struct TerminalBoxes {
  ReceiveView* MemoBinIn = nullptr;
  std::function<void()> EmptyMemoBinOut;
  ReceiveView* MemoTextIn = nullptr;
  std::function<void()> EmptyMemoTextOut;
};
// Boxes left unbound are skipped; the models go on all the same.
void BindTerminalBoxes(TerminalBoxes boxes);

// A character typed into MemoBinOut, as its 8-bit code: a digit adds to
// ByteEntryValue (which, once above 255, stays above it), Enter (13) sends it,
// at most 255, and starts the next value; anything else does nothing.
void Memo1OnkeyPress(std::uint8_t k);
// A character typed into MemoTextOut, as its 8-bit code: sent at once.
void Memo3OnkeyPress(std::uint8_t k);

// Shows the received bytes not yet shown in the receive views' models,
// including those that arrive meanwhile, up to kTickShowsBytes; the views
// themselves are not touched. The port's reader has kept them since they
// arrived. When, after a byte is shown, more than kReceiveBacklog bytes are
// waiting beyond what the tick can still show, the port is purged. The
// number of bytes shown; 0 when none was waiting.
std::uint32_t ReadWaitingBytes();
// The poll, on every tick of Timer1: ReadWaitingBytes, then brings each
// receive view up to date (it paints its visible lines afterwards).
void Timer1Timer();

// Empties MemoBinIn, MemoBinOut, MemoTextIn and MemoTextOut, in this order;
// both views go on at line 0. The value being typed and the port stay.
void ClearClick();

// The descriptor the baud box opens: "COM" + port + ":" + rate_text + ",N,8,1".
std::string BaudDescriptor(int port, std::string_view rate_text);
// A change of the baud box's text: reopens COM<selected_port> with the text
// as it stands, with RTS off (as every open leaves it) and the timeouts of
// kBaudChangeTimeoutMs. The views and values go on; the caller starts the poll.
void BaudSelChange(int selected_port, std::string_view rate_text);

// The rate the baud box's text names: decimal digits alone, at most seven,
// a rate above 0 that a port can be set to (serial::SerialRateSettable).
// Nothing for any other text: "", "abc", "96 00", "12" on Linux. The window
// opens the port only at such a rate, once the user chose it or finished
// typing it.
std::optional<std::uint32_t> BaudRateOf(std::string_view rate_text);
// The baud box's tip for a text that is no rate: the port stays as it is,
// at `port_rate` (0: no port is open).
std::string NoRateText(std::string_view rate_text, std::uint32_t port_rate);

// The reset on entering the tab, right after port selection has opened the
// port: forgets the value being typed, shows the panel, empties the four
// boxes and restarts both views at line 0, starts the poll, and purges what
// the port received or queued since it was opened.
void TerminalReset(const std::function<void()>& show_panel,
                   const std::function<void()>& start_poll);

}  // namespace pelorin::terminal

#endif  // PELORIN_TERMINAL_TERMINAL_H_
