/*
 * Lays out and paints received terminal lines, turns keys typed into a send box into character
 * codes, and narrows a combo box's button. The receive view keeps a pointer to the line model and
 * wraps lines afresh when it paints, fits its scroll bar or maps a mouse position, so these agree.
 * New lines and changes of size or font pass through FitScrollBars, which sets the range and the
 * top line; the user's scrolling comes back through the bar's valueChanged signal and switches
 * following on or off. The selection is held as line indices, which Show shifts as old lines are
 * dropped.
 */
#include "app/qt/terminal_boxes.h"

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
// The control pictures' letters: this share of the line's height, and no
// smaller than the smallest letters one reads on a screen.
constexpr double kPictureLetterShare = 0.75;
constexpr int kSmallestPictureLetters = 7;
// Room between a picture's box and its letters, and between boxes.
constexpr int kPicturePadding = 2;
constexpr int kPictureGap = 1;

// The size is passed along, so a zero byte inside a line does not end it.
QString Text(const std::string& line) {
  return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

// What a picture's box holds: a control code's name ("ESC"), a byte's hex
// value ("81"); empty for a character drawn as itself.
QString PictureName(QChar c) {
  if (const std::optional<std::uint8_t> code = terminal::PictureByte(c.unicode())) {
    return QString("%1").arg(*code, 2, 16, QChar('0')).toUpper();
  }
  return QString::fromLatin1(terminal::ControlPictureName(c.unicode()));
}

}  // namespace

ReceiveBox::ReceiveBox(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    // Only the user moves the bar while the view is not adjusting it.
    if (!adjusting_) following_ = value >= verticalScrollBar()->maximum();
  });
  FitPictureFont();
}

void ReceiveBox::Empty() {
  following_ = true;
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

// Without a model the view counts as one empty line, which keeps the last index used by FollowTop
// and LineAt at 0.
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

// At least 1, because RowsShown and LineAt divide by it.
int ReceiveBox::LineHeight() const {
  return std::max(fontMetrics().lineSpacing(), 1);
}

int ReceiveBox::RowsShown() const {
  return std::max((viewport()->height() - kMargin) / LineHeight(), 1);
}

// A picture takes its name's width plus 6 pixels, padding and gap on both sides; paintEvent takes
// the gaps off again when it draws the box.
int ReceiveBox::Width(QChar c) const {
  const QString name = PictureName(c);
  if (name.isEmpty()) return fontMetrics().horizontalAdvance(c);
  return QFontMetrics(picture_font_).horizontalAdvance(name) + 2 * kPicturePadding +
         2 * kPictureGap;
}

QList<ReceiveBox::Row> ReceiveBox::Rows(const QString& line) const {
  // As a text box wraps: a row ends after its last blank that fits, or
  // between two characters when it has none; blanks may run past the edge.
  const int room = std::max(viewport()->width() - 2 * kMargin, 1);
  // Starts with one empty row, so an empty line still takes a row's height.
  QList<Row> rows(1);
  int x = 0;
  int after_blank = -1;  // the row's place after its last blank
  for (int i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    const int width = Width(c);
    Row& row = rows.back();
    // With room for 50 pixels and characters 10 wide, "ab cdef" breaks at "e": "cd" has followed
    // the blank and moves down with it, giving "ab " and "cdef". A character wider than the room
    // stays on a row of its own, since an empty row is not broken.
    if (c != QChar(' ') && x + width > room && !row.isEmpty()) {
      Row next;
      if (after_blank > 0 && after_blank < row.size()) {
        next = row.mid(after_blank);
        row.resize(after_blank);
      }
      x = 0;
      for (Place& place : next) {
        place.left = x;
        x += place.width;
      }
      rows.append(next);
      after_blank = -1;
    }
    // Asks for the last row again: the append above may have moved the rows in memory and left
    // `row` dangling.
    rows.back().append(Place{i, x, width});
    x += width;
    if (c == QChar(' ')) after_blank = static_cast<int>(rows.back().size());
  }
  return rows;
}

int ReceiveBox::RowCount(int i) const {
  return static_cast<int>(Rows(LineText(i)).size());
}

int ReceiveBox::FollowTop() const {
  const int rows = RowsShown();
  int used = 0;
  for (int i = LineCount() - 1; i >= 0; --i) {
    used += RowCount(i);
    if (used > rows) return std::min(i + 1, LineCount() - 1);
  }
  return 0;
}

void ReceiveBox::FitPictureFont() {
  picture_font_ = font();
  // Adding 0.5 rounds to the nearest pixel: a line height of 13 gives 9.75 and so 10, while a
  // height of 8 gives 6 and is raised to 7.
  picture_font_.setPixelSize(std::max(static_cast<int>(LineHeight() * kPictureLetterShare + 0.5),
                                      kSmallestPictureLetters));
}

void ReceiveBox::FitScrollBars(int top) {
  // While this is set, the valueChanged handler leaves following_ alone. Otherwise a range that
  // shrinks below the current value would move the bar to its new maximum and count as the user's
  // return to the end.
  adjusting_ = true;
  QScrollBar* bar = verticalScrollBar();
  const int rows = RowsShown();
  // The range comes before the value, because the bar clamps a value to the range it has at that
  // moment.
  bar->setRange(0, FollowTop());
  bar->setPageStep(rows);
  bar->setSingleStep(1);
  bar->setValue(following_ ? bar->maximum() : top);
  adjusting_ = false;
}

void ReceiveBox::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // A new width changes how lines wrap, and a new height how many rows fit, so the range has to be
  // worked out again.
  FitScrollBars(verticalScrollBar()->value());
}

void ReceiveBox::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    FitPictureFont();
    FitScrollBars(verticalScrollBar()->value());
    viewport()->update();
  }
}

void ReceiveBox::scrollContentsBy(int, int) {
  // The bar counts model lines, which differ in height once wrapped, so its movement is no pixel
  // distance by which the old picture could be shifted.
  viewport()->update();
}

// Walks down the view with the same margin, rows and heights as paintEvent; a change to the layout
// in one has to be made in the other.
QList<QRect> ReceiveBox::CharacterBoxes(int i) const {
  QList<QRect> boxes;
  const int height = LineHeight();
  int top = kMargin;
  for (int line = FirstLineShown(); line < LineCount() && top < viewport()->height(); ++line) {
    const QList<Row> rows = Rows(LineText(line));
    if (line == i) {
      for (const Row& row : rows) {
        for (const Place& place : row) {
          boxes.append(QRect(kMargin + place.left, top, place.width, height));
        }
        top += height;
      }
      break;
    }
    top += height * static_cast<int>(rows.size());
  }
  return boxes;
}

bool ReceiveBox::event(QEvent* event) {
  // The base class goes first, so that its frame does not cover the focus frame. Painting of the
  // lines arrives separately, in paintEvent, on the viewport.
  const bool handled = QAbstractScrollArea::event(event);
  if (event->type() == QEvent::Paint && hasFocus()) {
    // The focus frame, over the box's own frame.
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.drawRect(rect().adjusted(1, 1, -2, -2));
  }
  return handled;
}

void ReceiveBox::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  if (lines_ == nullptr) return;
  const QFontMetrics metrics = fontMetrics();
  const int height = LineHeight();
  const int low = std::min(anchor_, extent_);
  const int high = std::max(anchor_, extent_);
  int top = kMargin;
  for (int i = FirstLineShown(); i < lines_->LineCount() && top < viewport()->height(); ++i) {
    const QString line = Text(lines_->Line(i));
    const QList<Row> rows = Rows(line);
    const bool selected = HasSelection() && i >= low && i <= high;
    const QColor ink = palette().color(selected ? QPalette::HighlightedText : QPalette::Text);
    if (selected) {
      // The highlight spans the full width and each wrapped row, since selection goes by whole
      // lines.
      painter.fillRect(0, top, viewport()->width(), height * static_cast<int>(rows.size()),
                       palette().highlight());
    }
    for (const Row& row : rows) {
      for (const Place& place : row) {
        const QChar c = line[place.index];
        const QString name = PictureName(c);
        if (name.isEmpty()) {
          painter.setFont(font());
          painter.setPen(ink);
          // Drawing at a point takes the baseline, hence the ascent; the font is set again because
          // a picture before this character may have changed it.
          painter.drawText(kMargin + place.left, top + metrics.ascent(), QString(c));
          continue;
        }
        const QRect box(kMargin + place.left + kPictureGap, top, place.width - 2 * kPictureGap,
                        height);
        QColor frame = ink;
        frame.setAlphaF(0.55F);
        painter.setPen(frame);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        painter.setFont(picture_font_);
        painter.setPen(ink);
        painter.drawText(box, Qt::AlignCenter, name);
      }
      top += height;
    }
  }
}

int ReceiveBox::LineAt(int y) const {
  // The rows from the top line down to y, a wrapped line taking several.
  const int row = std::max(y - kMargin, 0) / LineHeight();
  int line = FirstLineShown();
  for (int rows = 0; line < LineCount() - 1; ++line) {
    rows += RowCount(line);
    if (rows > row) break;
  }
  return std::clamp(line, 0, LineCount() - 1);
}

void ReceiveBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  anchor_ = extent_ = LineAt(event->position().toPoint().y());
  selecting_ = true;
  // A plain click therefore clears the selection; the first move with the button down makes a new
  // one.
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
  // The upper end is cut to what the model holds now, as the indices date from an earlier moment.
  const int high = std::min(std::max(anchor_, extent_), lines_->LineCount() - 1);
  QStringList lines;
  for (int i = std::min(anchor_, extent_); i <= high; ++i) {
    lines.append(Text(terminal::CopiedText(lines_->Line(i))));
  }
  return lines.join(QChar('\n'));
}

void ReceiveBox::SelectAll() {
  anchor_ = 0;
  // The extent is fixed here, so lines that arrive later are not part of the selection.
  extent_ = LineCount() - 1;
  selected_ = true;
  viewport()->update();
}

void ReceiveBox::Copy() const {
  // Without a selection the clipboard keeps what it had.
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
    // The value changes as if the user had scrolled, so the handler set up in the constructor
    // turns following on again.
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
  // The menu runs its own event loop, in which lines can still arrive and be dropped; Copy tests
  // the selection again for that reason.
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
    // QRect's right edge is its last pixel: a box 57 wide at 0 ends at 56, so the button covers 43
    // to 56 and the text field below ends at 42.
    return QRect(whole.right() - kButtonWidth + 1, whole.top(), kButtonWidth, whole.height());
  }
  QRect field = rect;
  field.setRight(whole.right() - kButtonWidth);
  return field;
}

TypedCharacters::TypedCharacters(QPlainTextEdit* box, Handler handler)
    : QObject(box), handler_(std::move(handler)) {
  box->setTabChangesFocus(true);
  // As a filter on the box, this sees a key before the box does; as the box's child, it is deleted
  // with it.
  box->installEventFilter(this);
}

bool TypedCharacters::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool control = key->modifiers().testFlag(Qt::ControlModifier);
    // Of the modifiers the table compares Ctrl alone, so Shift+Enter still gives 13 and Ctrl+Enter
    // 10. A key found here skips both the letter rule and its own text, even when its code is
    // kNothing.
    const auto special =
        std::find_if(std::begin(kKeyCodes), std::end(kKeyCodes),
                     [&](const KeyCode& k) { return k.key == key->key() && k.control == control; });
    const bool letter = key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z;
    if (special == std::end(kKeyCodes) && control && letter &&
        !key->modifiers().testFlag(Qt::AltModifier)) {
      // Ctrl+A to Ctrl+Z give 1 to 26, whatever text the platform attached.
      handler_(static_cast<std::uint8_t>(key->key() - Qt::Key_A + 1));
    } else if (special == std::end(kKeyCodes)) {
      // Keys that carry no text, such as the arrows, hand over nothing.
      Hand(key->text());
    } else if (special->code != kNothing) {
      handler_(static_cast<std::uint8_t>(special->code));
    }
  } else if (event->type() == QEvent::InputMethod) {
    // What an input method composed (a dead key, a compose sequence).
    Hand(static_cast<QInputMethodEvent*>(event)->commitString());
  }
  // The base class returns false, which lets the event go on to the box.
  return QObject::eventFilter(watched, event);
}

void TypedCharacters::Hand(const QString& typed) {
  // UTF-32 joins surrogate pairs, so a character beyond U+FFFF is looked up once as a whole
  // instead of as two halves.
  for (const char32_t c : typed.toUcs4()) {
    if (const auto code = terminal::Windows1252Code(c)) handler_(*code);
  }
}

}  // namespace pelorin::app
