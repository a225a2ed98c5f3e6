// The window's error box and file dialog, as the core's seams reach them.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include "app/qt_seams.h"
#include "seams/error_box.h"
#include "seams/file_choice.h"

class QtSeamsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { pelorin::app::BindQtSeams(nullptr); }
  void cleanup() { pelorin::app::UnbindQtSeams(); }

  void errorBoxIsModalWithTheCaptionFehlerAndOneOkButton() {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton*> buttons;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      buttons = box->buttons();
      box->accept();
    });
    pelorin::seams::ShowErrorBox("FT_Open - Device not found...");
    QCOMPARE(title, QString("Fehler"));
    QCOMPARE(text, QString("FT_Open - Device not found..."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons.size(), 1);
  }

  void fileDialogStartsFromThePatternAndCancelChoosesNothing() {
    QString preset;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      if (auto* name = dialog->findChild<QLineEdit*>()) preset = name->text();
      dialog->reject();
    });
    QCOMPARE(pelorin::seams::ChooseFile("*.hex"), std::optional<std::string>());
    QCOMPARE(preset, QString("*.hex"));
  }
};

QTEST_MAIN(QtSeamsTest)
#include "qt_seams_test.moc"
