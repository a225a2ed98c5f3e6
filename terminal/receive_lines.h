// The lines of one receive view, as the terminal changes them and the view
// paints them.
//
// ReceiveLines owns a view's lines (UTF-8), its current (last) line and what
// changed since the view last showed them. It keeps at most kMostReceiveLines
// lines: a line started beyond that drops the oldest, so a board that streams
// for a night costs no more memory than one that streams for a minute. Used
// by the terminal's handlers, which change it, and by the view the window
// implements over ReceiveView, which reads the lines it paints from it. It
// never touches a view itself.
#ifndef PELORIN_TERMINAL_RECEIVE_LINES_H_
#define PELORIN_TERMINAL_RECEIVE_LINES_H_

#include <deque>
#include <string>
#include <string_view>

namespace pelorin::terminal {

inline constexpr int kMostReceiveLines = 10000;

class ReceiveLines {
 public:
  explicit ReceiveLines(int most_lines = kMostReceiveLines);

  // As an emptied view: one empty line, nothing pending.
  void Empty();
  // Appends UTF-8 text to the current line.
  void Append(std::string_view text);
  // The same, counted as `length` characters of the current line.
  void Append(std::string_view text, int length);
  // Appends an empty line and makes it the current one.
  void StartLine();

  int LineCount() const { return static_cast<int>(lines_.size()); }
  // The index of the current line: always the last one.
  int LastLine() const { return LineCount() - 1; }
  // Line i, 0 <= i < LineCount().
  const std::string& Line(int i) const { return lines_[static_cast<std::size_t>(i)]; }
  const std::string& CurrentLine() const { return lines_.back(); }
  // The current line's length in characters.
  int CurrentLength() const { return current_length_; }

  // Whether anything changed since Empty or the last TakeDropped.
  bool Changed() const { return changed_; }
  // How many of the oldest lines went since Empty or the last call, so that a
  // view can keep its place in the text; nothing is pending afterwards.
  int TakeDropped();

 private:
  int most_lines_;
  std::deque<std::string> lines_{std::string()};
  int current_length_ = 0;
  int dropped_ = 0;
  bool changed_ = false;
};

// A read-only view of received text, painted from its lines.
class ReceiveView {
 public:
  virtual ~ReceiveView() = default;
  // The view's lines were emptied: it shows a single empty line, line 0.
  virtual void Empty() = 0;
  // Brings the view up to date with `lines` as they now stand, `dropped` of
  // its oldest lines having gone since it last showed them. `lines` outlives
  // the view.
  virtual void Show(const ReceiveLines& lines, int dropped) = 0;
};

}  // namespace pelorin::terminal

#endif  // PELORIN_TERMINAL_RECEIVE_LINES_H_
