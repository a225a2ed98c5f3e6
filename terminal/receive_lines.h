// The lines of one receive view as the terminal changes them, and the one
// edit per poll that brings the view up to date.
//
// ReceiveLines owns a view's line count, its current (last) line and the
// changes not yet handed to the view; the view itself holds the lines. It
// keeps at most kMostReceiveLines lines: a line started beyond that drops the
// oldest, so a board that streams for a night costs no more memory than one
// that streams for a minute. Used by the terminal's handlers; the window
// implements ReceiveView over a text box. It never touches a view itself.
#ifndef PELORIN_TERMINAL_RECEIVE_LINES_H_
#define PELORIN_TERMINAL_RECEIVE_LINES_H_

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::terminal {

inline constexpr int kMostReceiveLines = 10000;

// One poll's changes to a view: first its `dropped` oldest lines go, then its
// last line is replaced by `lines` (one or more lines, UTF-8). The last line
// itself is never among the dropped ones.
struct ReceiveEdit {
  int dropped = 0;
  std::vector<std::string> lines;
};

// A read-only view of received text.
class ReceiveView {
 public:
  virtual ~ReceiveView() = default;
  // Afterwards the view holds a single empty line, line 0.
  virtual void Empty() = 0;
  // Brings the view up to date with one edit.
  virtual void Apply(const ReceiveEdit& edit) = 0;
};

class ReceiveLines {
 public:
  explicit ReceiveLines(int most_lines = kMostReceiveLines);

  // As an emptied view: one empty line, nothing pending.
  void Empty();
  // Appends UTF-8 text to the current line.
  void Append(std::string_view text);
  // Appends an empty line and makes it the current one.
  void StartLine();

  int LineCount() const { return shown_ - 1 - dropped_ + static_cast<int>(tail_.size()); }
  // The index of the current line: always the last one.
  int LastLine() const { return LineCount() - 1; }
  const std::string& CurrentLine() const { return tail_.back(); }
  // The current line's length in characters.
  int CurrentLength() const { return current_length_; }

  // Whether anything changed since Empty or the last TakeEdit.
  bool Changed() const { return changed_; }
  // Those changes as one edit; nothing is pending afterwards.
  ReceiveEdit TakeEdit();

 private:
  int most_lines_;
  int shown_ = 1;    // lines the view holds as of the last edit
  int dropped_ = 0;  // of those, the oldest ones to drop
  // What replaces the view's last line; back() is the current line.
  std::deque<std::string> tail_{std::string()};
  int current_length_ = 0;
  bool changed_ = false;
};

}  // namespace pelorin::terminal

#endif  // PELORIN_TERMINAL_RECEIVE_LINES_H_
