// pelorin: the window.
#include <QApplication>
#include <QMessageBox>

#include "app/port_notes.h"
#include "app/qt_seams.h"
#include "app/tform1.h"
#include "board/board_choice.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const std::string board_error = pelorin::board::PrepareBoard();
  if (!board_error.empty()) {
    QMessageBox::critical(nullptr, "Fehler", QString::fromStdString(board_error));
    return 2;
  }
  pelorin::app::TForm1 Form1;
  pelorin::app::BindQtSeams(&Form1, [](const std::string& box_text) {
    return pelorin::app::AdapterOpenNote(box_text, pelorin::board::LastOpenFailure());
  });
  Form1.WatchStopSignals();
  Form1.show();
  const int status = app.exec();
  pelorin::app::UnbindQtSeams();
  return status;
}
