// The window's side of the core's seams: error boxes, pending events, the
// file choice and the line views, on Qt Widgets.
#ifndef PELORIN_APP_QT_QT_SEAMS_H_
#define PELORIN_APP_QT_QT_SEAMS_H_

#include <functional>
#include <string>

#include "seams/line_view.h"

class QPlainTextEdit;
class QWidget;

namespace pelorin::app {

// A multi-line text box seen as lines of UTF-8 text. Lines are the box's
// text blocks, so a long line that wraps on screen is still one line.
class TextBoxLines final : public seams::LineView {
 public:
  // A box without text holds no lines.
  explicit TextBoxLines(QPlainTextEdit* box);
  int Count() const override;
  std::string Line(int i) const override;
  void ReplaceLine(int i, const std::string& text) override;
  void AppendLine(std::string text) override;
  void Clear() override;

 private:
  QPlainTextEdit* box_;
  // A document always holds one block; after Clear that block is no line
  // until something is appended or typed.
  bool cleared_;
};

// Binds the error box (modal, caption "Fehler", centred on the screen; a
// failure that follows a box goes to standard error instead), the
// pending-events hook and the file choice to Qt, with `parent` as the boxes'
// owner. The file choice is a dialog with the filters "Intel HEX (*.hex)"
// and "All files (*)" (a deliberate addition: the first lists the HEX files
// alone, as the preset name does, the second everything) whose name box
// holds the caller's pattern, which filters as a wildcard typed there does.
// It starts in the folder a file was last chosen from, or the examples'
// folder the first time. `note`, when set, gives for a box's text a line to
// show under it (empty for none): the reason a failed adapter open has
// beyond its box's fixed text.
using BoxNote = std::function<std::string(const std::string& box_text)>;
void BindQtSeams(QWidget* parent, BoxNote note = nullptr);
void UnbindQtSeams();

}  // namespace pelorin::app

#endif  // PELORIN_APP_QT_QT_SEAMS_H_
