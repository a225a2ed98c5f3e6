#include "app/qt_seams.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QWidget>

#include "seams/error_box.h"
#include "seams/events.h"
#include "seams/file_choice.h"

namespace pelorin::app {

namespace {

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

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

void BindQtSeams(QWidget* parent) {
  QPointer<QWidget> owner(parent);
  seams::SetErrorBoxHandler([owner](const std::string& text) {
    QMessageBox box(QMessageBox::Critical, "Fehler", QString::fromStdString(text), QMessageBox::Ok,
                    owner.data());
    box.exec();
  });
  seams::SetEventsHandler([] { QCoreApplication::processEvents(); });
  seams::SetFileChoiceHandler([owner](const std::string& pattern) -> std::optional<std::string> {
    QFileDialog dialog(owner.data());
    dialog.setObjectName("OpenDialog1");
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.selectFile(QString::fromStdString(pattern));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
  });
}

void UnbindQtSeams() {
  seams::SetErrorBoxHandler(nullptr);
  seams::SetEventsHandler(nullptr);
  seams::SetFileChoiceHandler(nullptr);
}

}  // namespace pelorin::app
