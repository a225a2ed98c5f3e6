// The window's error box and file dialog, as the core's seams reach them.
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/qt/qt_seams.h"
#include "app/user_places.h"
#include "seams/error_box.h"
#include "seams/file_choice.h"
#include "tests/support/temp_dir.h"

namespace {

// The names the dialog lists in its current folder, sorted.
QStringList Listed(QFileDialog* dialog) {
  auto* view = dialog->findChild<QListView*>("listView");
  if (view == nullptr) return {"(no list)"};
  QStringList names;
  const QModelIndex folder = view->rootIndex();
  for (int row = 0; row < view->model()->rowCount(folder); ++row) {
    names << view->model()->index(row, 0, folder).data().toString();
  }
  names.sort();
  return names;
}

}  // namespace

class QtSeamsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<pelorin::testing::TempDir> state_;

 private slots:
  // The dialog's last folder is kept in a state folder of the test's own.
  void init() {
    state_ = std::make_unique<pelorin::testing::TempDir>();
    qputenv("XDG_STATE_HOME", QByteArray(state_->path().c_str()));
    pelorin::app::BindQtSeams(nullptr);
  }
  void cleanup() {
    pelorin::app::UnbindQtSeams();
    qunsetenv("XDG_STATE_HOME");
    state_.reset();
  }

  // The first dialog opens in the examples beside the program (this build's
  // examples/), the next in the folder a file was chosen from.
  void fileDialogStartsInTheExamplesThenInTheLastFolderChosenFrom() {
    const QString examples = QString::fromStdString(
        pelorin::app::ExamplesFolder(QCoreApplication::applicationDirPath().toStdString()));
    QVERIFY(QFileInfo(examples + "/echo.hex").isFile());
    pelorin::testing::TempDir dir;
    const std::string a_hex = dir.Write("a.hex", ":00000001FF\r\n");
    QStringList opened_in;
    auto answer = [&](const std::string* chosen) {
      QTimer::singleShot(0, [&opened_in, chosen] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        opened_in << QFileInfo(dialog->directory().absolutePath()).canonicalFilePath();
        if (chosen == nullptr) return dialog->reject();
        dialog->selectFile(QString::fromStdString(*chosen));
        static_cast<QDialog*>(dialog)->accept();  // as the Open button does
      });
    };
    answer(&a_hex);
    QCOMPARE(pelorin::seams::ChooseFile("*.hex"), std::optional<std::string>(a_hex));
    answer(nullptr);
    QCOMPARE(pelorin::seams::ChooseFile("*.hex"), std::optional<std::string>());
    QCOMPARE(
        opened_in,
        QStringList({QFileInfo(examples).canonicalFilePath(),
                     QFileInfo(QString::fromStdString(dir.path().string())).canonicalFilePath()}));
  }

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
    QStringList filters;
    QString selected_filter;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) preset = name->text();
      filters = dialog->nameFilters();
      selected_filter = dialog->selectedNameFilter();
      dialog->reject();
    });
    QCOMPARE(pelorin::seams::ChooseFile("*.hex"), std::optional<std::string>());
    QCOMPARE(preset, QString("*.hex"));
    QCOMPARE(filters, QStringList({"Intel HEX (*.hex)", "All files (*)"}));
    QCOMPARE(selected_filter, QString("Intel HEX (*.hex)"));
  }

  // Enter on a wildcard in the name box filters the list and opens nothing;
  // Enter on a name then opens that file.
  void fileDialogTakesAWildcardAsAFilter_data() {
    QTest::addColumn<QString>("typed");  // before Enter; empty: the preset as it is
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("preset") << QString() << QStringList({"a.hex"});
    QTest::newRow("*.txt") << QString("*.txt") << QStringList({"b.txt"});
    QTest::newRow("*") << QString("*") << QStringList({"a.hex", "b.txt"});
    QTest::newRow("?.hex") << QString("?.hex") << QStringList({"a.hex"});
  }
  void fileDialogTakesAWildcardAsAFilter() {
    QFETCH(QString, typed);
    QFETCH(QStringList, listed);
    pelorin::testing::TempDir dir;
    const std::string a_hex = dir.Write("a.hex", ":00000001FF\r\n");
    dir.Write("b.txt", "text\n");
    const QString folder = QString::fromStdString(dir.path().string());

    // A message box in place of a filtered list is recorded and closed.
    QStringList boxes;
    QTimer box_closer;
    connect(&box_closer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        boxes << box->text();
        box->reject();
      }
    });
    box_closer.start(10);

    QStringList before_enter, after_enter;
    bool open_after_enter = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      dialog->setDirectory(folder);
      // What the dialog lists is compared below, whether or not it came in time.
      static_cast<void>(
          QTest::qWaitFor([&] { return Listed(dialog) == QStringList({"a.hex"}); }, 5000));
      before_enter = Listed(dialog);
      if (!typed.isEmpty()) {
        name->selectAll();
        QTest::keyClicks(name, typed);
      }
      QTest::keyClick(name, Qt::Key_Return);
      static_cast<void>(QTest::qWaitFor([&] { return Listed(dialog) == listed; }, 5000));
      after_enter = Listed(dialog);
      open_after_enter = dialog->isVisible();
      name->selectAll();
      QTest::keyClicks(name, "a.hex");
      QTest::keyClick(name, Qt::Key_Return);
      if (dialog->isVisible()) dialog->reject();
    });
    const std::optional<std::string> chosen = pelorin::seams::ChooseFile("*.hex");
    QCOMPARE(before_enter, QStringList({"a.hex"}));
    QCOMPARE(after_enter, listed);
    QVERIFY(open_after_enter);
    QCOMPARE(boxes, QStringList());
    QVERIFY(chosen.has_value());
    QVERIFY(std::filesystem::equivalent(*chosen, a_hex));
  }
};

QTEST_MAIN(QtSeamsTest)
#include "qt_seams_test.moc"
