#include "app/qt/qt_seams.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QWidget>
#include <QtMath>
#include <cstdio>

#include "app/user_places.h"
#include "app/window_fit.h"
#include "seams/error_box.h"
#include "seams/events.h"
#include "seams/file_choice.h"

namespace pelorin::app {

namespace {

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// OpenDialog1. Its name box takes a wildcard as a filter: Enter on "*.hex"
// lists the matching files and opens nothing, a typed name opens that file.
// Qt's own dialog is used on every desktop, so the name box behaves the same
// everywhere.
class OpenDialog final : public QFileDialog {
 public:
  explicit OpenDialog(QWidget* parent) : QFileDialog(parent) {
    setObjectName("OpenDialog1");
    setOption(DontUseNativeDialog);
    setFileMode(ExistingFile);
    setNameFilters({"Intel HEX (*.hex)", "All files (*)"});
  }

  void accept() override {
    const auto* name_box = findChild<QLineEdit*>("fileNameEdit");
    const QString typed = name_box == nullptr ? QString() : name_box->text().trimmed();
    if (typed.contains('*') || typed.contains('?')) {
      FilterBy(typed);
      return;
    }
    QFileDialog::accept();
  }

 protected:
  // Qt sizes the dialog for its contents (624 x 436 at scale 1), which at a
  // large scale is more than the screen holds: it is made to fit the
  // screen's available area with room for a frame, and moved onto it, as
  // the window is, so that its name box and buttons stay reachable.
  void showEvent(QShowEvent* event) override {
    QFileDialog::showEvent(event);
    const QScreen* on = parentWidget() != nullptr ? parentWidget()->screen() : screen();
    if (on == nullptr) return;
    const QRect room = on->availableGeometry();
    const qreal ratio = devicePixelRatioF();
    const auto logical = [ratio](int pixels) { return qCeil(pixels / ratio); };
    const QMargins frame(logical(kFrameAllowance.left), logical(kFrameAllowance.top),
                         logical(kFrameAllowance.right), logical(kFrameAllowance.bottom));
    const QSize most = room.size().shrunkBy(frame);
    if (width() > most.width() || height() > most.height()) resize(size().boundedTo(most));
    const QRect framed = geometry().marginsAdded(frame);
    const Point place =
        PlaceInRoom({framed.left(), framed.top()}, {framed.width(), framed.height()},
                    {room.left(), room.top(), room.width(), room.height()});
    if (place.x != framed.left() || place.y != framed.top()) move(place.x, place.y);
  }

 private:
  // A pattern of the filter list selects that filter; any other pattern
  // joins the list.
  void FilterBy(const QString& pattern) {
    const QRegularExpression in_brackets(R"(\((.*)\)$)");
    for (const QString& filter : nameFilters()) {
      const QRegularExpressionMatch match = in_brackets.match(filter);
      const QString patterns = match.hasMatch() ? match.captured(1) : filter;
      if (patterns == pattern) {
        selectNameFilter(filter);
        return;
      }
    }
    setNameFilters(nameFilters() << pattern);
    selectNameFilter(pattern);
  }
};

// The error box: modal over the window that owns it, but centred on the
// screen, where a box that stops a command belongs, not over the window.
class ErrorBox final : public QMessageBox {
 public:
  ErrorBox(const QString& text, QWidget* parent)
      : QMessageBox(QMessageBox::Critical, "Fehler", text, QMessageBox::Ok, parent) {
    setObjectName("ErrorBox");
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);  // the box has its size now
    const QScreen* on = parentWidget() != nullptr ? parentWidget()->screen() : screen();
    if (on == nullptr) return;
    QRect place(QPoint(0, 0), frameGeometry().size());
    place.moveCenter(on->availableGeometry().center());
    move(place.topLeft());
  }
};

}  // namespace

TextBoxLines::TextBoxLines(QPlainTextEdit* box) : box_(box), cleared_(box->document()->isEmpty()) {}

int TextBoxLines::Count() const {
  const QTextDocument* doc = box_->document();
  if (cleared_ && doc->isEmpty()) return 0;
  return doc->blockCount();
}

std::string TextBoxLines::Line(int i) const {
  if (i < 0 || i >= Count()) return "";
  return box_->document()->findBlockByNumber(i).text().toUtf8().toStdString();
}

void TextBoxLines::ReplaceLine(int i, const std::string& text) {
  if (i < 0 || i >= Count()) return;
  QTextCursor cursor(box_->document()->findBlockByNumber(i));
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  cursor.insertText(FromUtf8(text));
}

void TextBoxLines::AppendLine(std::string text) {
  if (Count() == 0) {
    box_->setPlainText(FromUtf8(text));
    cleared_ = false;
    return;
  }
  // appendPlainText would write into an empty last line instead of adding one.
  QTextCursor cursor(box_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertBlock();
  cursor.insertText(FromUtf8(text));
}

void TextBoxLines::Clear() {
  box_->clear();
  cleared_ = true;
}

void BindQtSeams(QWidget* parent, BoxNote note) {
  QPointer<QWidget> owner(parent);
  seams::SetErrorBoxHandler([owner, note](const std::string& text) {
    ErrorBox box(QString::fromStdString(text), owner.data());
    // The box's own text stays as it is; the reason goes under it.
    if (const std::string under = note ? note(text) : std::string(); !under.empty()) {
      box.setInformativeText(FromUtf8(under));
    }
    box.exec();
  });
  // One failure, one box: the release's own failure after it goes to
  // standard error.
  seams::SetFollowingFailureHandler([](const std::string& text) {
    std::fprintf(stderr, "pelorin: the board could not be released after that failure: %s\n",
                 text.c_str());
  });
  seams::SetEventsHandler([] { QCoreApplication::processEvents(); });
  seams::SetFileChoiceHandler([owner](const std::string& pattern) -> std::optional<std::string> {
    OpenDialog dialog(owner.data());
    const std::string folder =
        DialogStartFolder(ExamplesFolder(QCoreApplication::applicationDirPath().toStdString()));
    if (!folder.empty()) dialog.setDirectory(QString::fromStdString(folder));
    dialog.selectFile(QString::fromStdString(pattern));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    const std::string chosen = dialog.selectedFiles().front().toStdString();
    RememberChosenFolder(chosen);
    return chosen;
  });
}

void UnbindQtSeams() {
  seams::SetErrorBoxHandler(nullptr);
  seams::SetFollowingFailureHandler(nullptr);
  seams::SetEventsHandler(nullptr);
  seams::SetFileChoiceHandler(nullptr);
}

}  // namespace pelorin::app
