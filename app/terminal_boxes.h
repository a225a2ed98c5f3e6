// The Terminal tab's text boxes as the terminal sees them: a receive view
// over a read-only box, and the characters typed into a send box.
//
// ReceiveBox applies each poll's changes as one edit of the box's document
// and keeps the box following the newest line while it is scrolled to the
// end. TypedCharacters hands every character typed into a box (by a key
// press or an input method) to a handler as its Windows-1252 code and lets
// the box go on to handle it. Neither holds any terminal state.
#ifndef PELORIN_APP_TERMINAL_BOXES_H_
#define PELORIN_APP_TERMINAL_BOXES_H_

#include <QObject>
#include <cstdint>
#include <functional>

#include "terminal/receive_lines.h"

class QEvent;
class QPlainTextEdit;
class QString;

namespace pelorin::app {

// Lives as long as its box.
class ReceiveBox final : public QObject, public terminal::ReceiveView {
 public:
  // Turns the box's undo history off: a view that grows all night must not
  // keep every edit.
  explicit ReceiveBox(QPlainTextEdit* box);
  void Empty() override;
  void Apply(const terminal::ReceiveEdit& edit) override;

 private:
  QPlainTextEdit* box_;
};

// Lives as long as its box.
class TypedCharacters final : public QObject {
 public:
  using Handler = std::function<void(std::uint8_t code)>;
  // Watches the key presses of `box`. A character without a Windows-1252
  // code reaches no handler.
  TypedCharacters(QPlainTextEdit* box, Handler handler);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Hand(const QString& typed);
  Handler handler_;
};

}  // namespace pelorin::app

#endif  // PELORIN_APP_TERMINAL_BOXES_H_
