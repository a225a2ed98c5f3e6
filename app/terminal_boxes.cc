#include "app/terminal_boxes.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleOptionComplex>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "terminal/display.h"

namespace pelorin::app {
namespace {

// Room between the frame and the text, as a text box leaves it.
constexpr int kMargin = 3;

QString Text(const std::string& line) {
  return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

}  // namespace

ReceiveBox::ReceiveBox(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    // Only the user moves the bar while the view is not adjusting it.
    if (!adjusting_) following_ = value >= verticalScrollBar()->maximum();
  });
}

void ReceiveBox::Empty() {
  following_ = true;
  widest_ = 0;
  anchor_ = extent_ = -1;
  selecting_ = selected_ = false;
  FitScrollBars(0);
  viewport()->update();
}

void ReceiveBox::Show(const terminal::ReceiveLines& lines, int dropped) {
  lines_ = &lines;
  if (anchor_ >= 0) {
    anchor_ -= dropped;
    extent_ -= dropped;
    if (std::max(anchor_, extent_) < 0) {
      anchor_ = extent_ = -1;
      selected_ = false;
    } else {
      anchor_ = std::max(anchor_, 0);
      extent_ = std::max(extent_, 0);
    }
  }
  // A view scrolled up stays on its text while the oldest lines go.
  FitScrollBars(std::max(verticalScrollBar()->value() - dropped, 0));
  viewport()->update();
}

int ReceiveBox::LineCount() const {
  return lines_ != nullptr ? lines_->LineCount() : 1;
}

QString ReceiveBox::LineText(int i) const {
  if (lines_ == nullptr || i < 0 || i >= lines_->LineCount()) return {};
  return Text(lines_->Line(i));
}

int ReceiveBox::FirstLineShown() const {
  return verticalScrollBar()->value();
}

int ReceiveBox::LineHeight() const {
  return std::max(fontMetrics().lineSpacing(), 1);
}

int ReceiveBox::RowsShown() const {
  return std::max((viewport()->height() - kMargin) / LineHeight(), 1);
}

void ReceiveBox::FitScrollBars(int top) {
  adjusting_ = true;
  QScrollBar* bar = verticalScrollBar();
  const int rows = RowsShown();
  bar->setRange(0, std::max(LineCount() - rows, 0));
  bar->setPageStep(rows);
  bar->setSingleStep(1);
  bar->setValue(following_ ? bar->maximum() : top);
  QScrollBar* across = horizontalScrollBar();
  across->setRange(0, std::max(widest_ + 2 * kMargin - viewport()->width(), 0));
  across->setPageStep(viewport()->width());
  across->setSingleStep(std::max(fontMetrics().averageCharWidth(), 1));
  adjusting_ = false;
}

void ReceiveBox::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  FitScrollBars(verticalScrollBar()->value());
}

void ReceiveBox::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    widest_ = 0;  // measured again as the lines are painted
    FitScrollBars(verticalScrollBar()->value());
    viewport()->update();
  }
}

void ReceiveBox::scrollContentsBy(int, int) {
  viewport()->update();
}

void ReceiveBox::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  if (lines_ == nullptr) return;
  const QFontMetrics metrics = fontMetrics();
  const int height = LineHeight();
  const int left = kMargin - horizontalScrollBar()->value();
  const int first = verticalScrollBar()->value();
  const int low = std::min(anchor_, extent_);
  const int high = std::max(anchor_, extent_);
  int widest = widest_;
  for (int i = first, top = kMargin; i < lines_->LineCount() && top < viewport()->height();
       ++i, top += height) {
    const QString line = Text(lines_->Line(i));
    const bool selected = HasSelection() && i >= low && i <= high;
    if (selected) {
      painter.fillRect(0, top, viewport()->width(), height, palette().highlight());
      painter.setPen(palette().color(QPalette::HighlightedText));
    } else {
      painter.setPen(palette().color(QPalette::Text));
    }
    painter.drawText(left, top + metrics.ascent(), line);
    widest = std::max(widest, metrics.horizontalAdvance(line));
  }
  if (widest > widest_) {
    // A line wider than any before came into sight: the sideways range grows
    // after this paint.
    widest_ = widest;
    QTimer::singleShot(0, this, [this] { FitScrollBars(verticalScrollBar()->value()); });
  }
}

int ReceiveBox::LineAt(int y) const {
  const int line = verticalScrollBar()->value() + (y - kMargin) / LineHeight();
  return std::clamp(line, 0, LineCount() - 1);
}

void ReceiveBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  anchor_ = extent_ = LineAt(event->position().toPoint().y());
  selecting_ = true;
  selected_ = false;
  viewport()->update();
}

void ReceiveBox::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_) return QAbstractScrollArea::mouseMoveEvent(event);
  const int y = event->position().toPoint().y();
  // Dragging past an edge scrolls a line at a time.
  QScrollBar* bar = verticalScrollBar();
  if (y < 0) bar->setValue(bar->value() - 1);
  if (y >= viewport()->height()) bar->setValue(bar->value() + 1);
  extent_ = LineAt(y);
  selected_ = true;
  viewport()->update();
}

void ReceiveBox::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
  selecting_ = false;
}

QString ReceiveBox::SelectedText() const {
  if (!HasSelection() || lines_ == nullptr) return {};
  const int high = std::min(std::max(anchor_, extent_), lines_->LineCount() - 1);
  QStringList lines;
  for (int i = std::min(anchor_, extent_); i <= high; ++i) lines.append(LineText(i));
  return lines.join(QChar('\n'));
}

void ReceiveBox::SelectAll() {
  anchor_ = 0;
  extent_ = LineCount() - 1;
  selected_ = true;
  viewport()->update();
}

void ReceiveBox::Copy() const {
  if (HasSelection()) QApplication::clipboard()->setText(SelectedText());
}

void ReceiveBox::keyPressEvent(QKeyEvent* event) {
  QScrollBar* bar = verticalScrollBar();
  if (event->matches(QKeySequence::Copy)) {
    Copy();
  } else if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
  } else if (event->matches(QKeySequence::MoveToStartOfDocument)) {
    bar->setValue(bar->minimum());
  } else if (event->matches(QKeySequence::MoveToEndOfDocument)) {
    bar->setValue(bar->maximum());
  } else {
    QAbstractScrollArea::keyPressEvent(event);
  }
}

void ReceiveBox::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction("Copy", this, [this] { Copy(); });
  copy->setEnabled(HasSelection());
  menu.addAction("Select All", this, [this] { SelectAll(); });
  menu.exec(event->globalPos());
}

QRect BaudBoxStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                   SubControl sub, const QWidget* widget) const {
  const QRect rect = QProxyStyle::subControlRect(control, option, sub, widget);
  if (control != CC_ComboBox || (sub != SC_ComboBoxArrow && sub != SC_ComboBoxEditField)) {
    return rect;
  }
  const QRect whole = option->rect;
  if (sub == SC_ComboBoxArrow) {
    return QRect(whole.right() - kButtonWidth + 1, whole.top(), kButtonWidth, whole.height());
  }
  QRect field = rect;
  field.setRight(whole.right() - kButtonWidth);
  return field;
}

TypedCharacters::TypedCharacters(QPlainTextEdit* box, Handler handler)
    : QObject(box), handler_(std::move(handler)) {
  box->setTabChangesFocus(true);
  box->installEventFilter(this);
}

bool TypedCharacters::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool control = key->modifiers().testFlag(Qt::ControlModifier);
    const auto special =
        std::find_if(std::begin(kKeyCodes), std::end(kKeyCodes),
                     [&](const KeyCode& k) { return k.key == key->key() && k.control == control; });
    const bool letter = key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z;
    if (special == std::end(kKeyCodes) && control && letter &&
        !key->modifiers().testFlag(Qt::AltModifier)) {
      // Ctrl+A to Ctrl+Z give 1 to 26, whatever text the platform attached.
      handler_(static_cast<std::uint8_t>(key->key() - Qt::Key_A + 1));
    } else if (special == std::end(kKeyCodes)) {
      Hand(key->text());
    } else if (special->code != kNothing) {
      handler_(static_cast<std::uint8_t>(special->code));
    }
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
