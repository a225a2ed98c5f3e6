// pelorin: the window. Until the main window lands this shows which board the
// tool would talk to.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>

#include "seams/error_box.h"
#include "usb/board_choice.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  pelorin::seams::SetErrorBoxHandler([](const std::string& text) {
    QMessageBox::critical(nullptr, "Fehler", QString::fromStdString(text));
  });
  std::string board_error = pelorin::usb::PrepareBoard();
  if (!board_error.empty()) {
    QMessageBox::critical(nullptr, "Fehler", QString::fromStdString(board_error));
    return 2;
  }
  QMainWindow window;
  window.setWindowTitle("Quorvel  Pelorin");
  auto* label = new QLabel(&window);
  const char* board = std::getenv("PELORIN_BOARD");
  label->setText(board != nullptr && *board != '\0' ? QString("Board: %1").arg(board)
                                                    : QString("Board: USB adapter"));
  label->setAlignment(Qt::AlignCenter);
  window.setCentralWidget(label);
  window.resize(509, 362);
  window.show();
  return app.exec();
}
