#include "app/terminal_boxes.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <utility>

#include "terminal/display.h"

namespace pelorin::app {

ReceiveBox::ReceiveBox(QPlainTextEdit* box) : QObject(box), box_(box) {
  box_->setUndoRedoEnabled(false);
}

void ReceiveBox::Empty() {
  box_->clear();
}

void ReceiveBox::Apply(const terminal::ReceiveEdit& edit) {
  QTextDocument* document = box_->document();
  QScrollBar* bar = box_->verticalScrollBar();
  const bool following = bar->value() == bar->maximum();

  QStringList lines;
  lines.reserve(static_cast<qsizetype>(edit.lines.size()));
  for (const std::string& line : edit.lines) {
    lines.append(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
  }

  QTextCursor cursor(document);
  cursor.beginEditBlock();
  if (edit.dropped > 0) {
    const int last = document->blockCount() - 1;
    const QTextBlock first_kept = document->findBlockByNumber(std::min(edit.dropped, last));
    cursor.setPosition(first_kept.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
  }
  cursor.setPosition(document->lastBlock().position());
  cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  cursor.insertText(lines.join(QChar('\n')));
  cursor.endEditBlock();

  if (following) bar->setValue(bar->maximum());
}

TypedCharacters::TypedCharacters(QPlainTextEdit* box, Handler handler)
    : QObject(box), handler_(std::move(handler)) {
  box->installEventFilter(this);
}

bool TypedCharacters::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    Hand(static_cast<QKeyEvent*>(event)->text());
  } else if (event->type() == QEvent::InputMethod) {
    // What an input method composed (a dead key, a compose sequence).
    Hand(static_cast<QInputMethodEvent*>(event)->commitString());
  }
  return QObject::eventFilter(watched, event);
}

void TypedCharacters::Hand(const QString& typed) {
  for (const char32_t c : typed.toUcs4()) {
    if (const auto code = terminal::Windows1252Code(c)) handler_(*code);
  }
}

}  // namespace pelorin::app
