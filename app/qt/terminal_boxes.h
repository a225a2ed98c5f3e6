// The Terminal tab's text boxes as the terminal sees them: the receive view
// that paints a terminal line model, and the characters typed into a send
// box.
//
// ReceiveBox lays out and paints only the lines in sight, straight from the
// terminal's model, so a tick costs the same with 10 lines as with 10,000. It
// follows the newest line as data arrives unless the user has scrolled away
// from the end; it then stays on the text the user put in sight and follows
// again once the user scrolls back to the end. A line wider than the view
// wraps at the view's width, after a blank where there is one, else between
// two characters; the view never scrolls sideways. Its scroll bar moves by
// the lines of the model, which wrapping leaves as they are. A control
// picture (U+2401 to U+241F, U+2421) is drawn as the control code's name in
// small letters inside a box of the line's height, a byte picture
// (terminal/display.h) as its byte's hex value in the same box. The mouse
// selects whole lines; Ctrl+C copies them as their text, control pictures as
// the characters they are, byte pictures as their bytes' characters. The frame shows when the view
// holds the focus.
//
// BaudBoxStyle gives the baud box's text the room its list needs.
//
// TypedCharacters hands every character a key or an input method types into
// a send box to a handler, as its Windows-1252 code, and lets the box go on
// to handle the key. kKeyCodes says what the keys without a plain character
// send. Neither holds any terminal state.
#ifndef PELORIN_APP_QT_TERMINAL_BOXES_H_
#define PELORIN_APP_QT_TERMINAL_BOXES_H_

#include <QAbstractScrollArea>
#include <QFont>
#include <QList>
#include <QObject>
#include <QProxyStyle>
#include <cstdint>
#include <functional>
#include <optional>

#include "terminal/receive_lines.h"

class QEvent;
class QKeyEvent;
class QPlainTextEdit;
class QString;

namespace pelorin::app {

class ReceiveBox final : public QAbstractScrollArea, public terminal::ReceiveView {
  Q_OBJECT

 public:
  explicit ReceiveBox(QWidget* parent = nullptr);

  void Empty() override;
  void Show(const terminal::ReceiveLines& lines, int dropped) override;

  // What the view shows, as text: its line count and line i.
  int LineCount() const;
  QString LineText(int i) const;
  // The line at the top of the view, and how many lines fit whole.
  int FirstLineShown() const;
  int RowsShown() const;
  // Whether the view moves along with new lines.
  bool Following() const { return following_; }
  // Where each character of line i is painted, in the viewport's
  // coordinates; empty when line i is not in sight. A wrapped line has boxes
  // on several rows.
  QList<QRect> CharacterBoxes(int i) const;
  // The selected lines, joined by line feeds; empty without a selection.
  QString SelectedText() const;
  void SelectAll();
  // Copies the selected lines to the clipboard.
  void Copy() const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  // One character of a line as the view places it on its row: its index in
  // the line, its left edge and width from the row's start.
  struct Place {
    int index;
    int left;
    int width;
  };
  using Row = QList<Place>;
  // Line i cut into the rows the view's width holds.
  QList<Row> Rows(const QString& line) const;
  int RowCount(int i) const;
  int Width(QChar c) const;
  // The top line from which the newest line is in sight whole (or, for one
  // taller than the view, begins at the top).
  int FollowTop() const;
  // The control pictures' letters, from the view's font.
  void FitPictureFont();
  // Fits the scroll bar to the lines and the view; a view that follows goes
  // to the end, else its top line becomes `top`.
  void FitScrollBars(int top);
  int LineAt(int y) const;
  int LineHeight() const;
  bool HasSelection() const { return selected_ && anchor_ >= 0; }

  const terminal::ReceiveLines* lines_ = nullptr;
  bool following_ = true;
  bool adjusting_ = false;  // the view itself is moving its scroll bar
  QFont picture_font_;      // the letters of the control pictures' names
  // The selected lines, as indices into the lines, from the anchor where the
  // mouse went down to the extent where it is; -1 without a selection.
  int anchor_ = -1;
  int extent_ = -1;
  bool selecting_ = false;  // the mouse button is down
  bool selected_ = false;   // the mouse has moved since it went down, or all is selected
};

// The baud box's look with a drop-down button narrow enough that the box,
// 57 pixels wide, shows its longest item, "115200", whole in the window's
// font; everything else as the window's style draws it.
class BaudBoxStyle final : public QProxyStyle {
 public:
  // The button's width in pixels, the room the box's text is given.
  static constexpr int kButtonWidth = 14;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                       const QWidget* widget) const override;
};

// What a key without a plain character sends (or kNothing), as the send
// boxes take keys: Tab moves the focus, Ctrl+Enter gives a line feed,
// Ctrl+Backspace DEL, and Delete types no character. Ctrl with a letter
// gives the letter's control code (Ctrl+A 1 to Ctrl+Z 26); any other key
// sends the characters it types.
struct KeyCode {
  int key;
  bool control;  // with Ctrl held
  int code;
};
inline constexpr int kNothing = -1;
inline constexpr KeyCode kKeyCodes[] = {
    {Qt::Key_Tab, false, kNothing},     {Qt::Key_Tab, true, kNothing},
    {Qt::Key_Backtab, false, kNothing}, {Qt::Key_Backtab, true, kNothing},
    {Qt::Key_Return, false, 13},        {Qt::Key_Return, true, 10},
    {Qt::Key_Enter, false, 13},         {Qt::Key_Enter, true, 10},
    {Qt::Key_Backspace, false, 8},      {Qt::Key_Backspace, true, 127},
    {Qt::Key_Escape, false, 27},        {Qt::Key_Escape, true, 27},
    {Qt::Key_Delete, false, kNothing},  {Qt::Key_Delete, true, kNothing},
};

// Lives as long as its box.
class TypedCharacters final : public QObject {
 public:
  using Handler = std::function<void(std::uint8_t code)>;
  // Watches the key presses of `box`, and makes Tab move the focus out of it.
  // A character without a Windows-1252 code reaches no handler.
  TypedCharacters(QPlainTextEdit* box, Handler handler);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Hand(const QString& typed);
  Handler handler_;
};

}  // namespace pelorin::app

#endif  // PELORIN_APP_QT_TERMINAL_BOXES_H_
