// pelorin: the window. --help and --version print and exit before any
// display is opened.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/port_notes.h"
#include "app/qt/fitting_application.h"
#include "app/qt/qt_seams.h"
#include "app/qt/window.h"
#include "board/board_choice.h"

namespace {

constexpr const char* kHelp =
    "usage: pelorin [--help | --version] [Qt options]\n"
    "  the window of the Pelorin board: fuse presets, flash programming from Intel HEX\n"
    "  files, a serial terminal\n"
    "  PELORIN_BOARD chooses the board as for pelorin-cli (unset: the real adapter)\n"
    "See pelorin(1); the same commands for scripts: pelorin-cli(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // The scan runs before Qt sees any argument, and the first match decides; the rest are left for
  // Qt.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("pelorin %s\n", PELORIN_VERSION);
      return 0;
    }
  }
  // At the largest scale at which the window fits on the screen.
  const std::unique_ptr<QApplication> app = pelorin::app::MakeFittingApplication(argc, argv);
  // This must follow the application, since the error box needs one, and come before the window,
  // so that a board that cannot be prepared ends the program without showing it.
  const std::string board_error = pelorin::board::PrepareBoard();
  if (!board_error.empty()) {
    QMessageBox::critical(nullptr, "Fehler", QString::fromStdString(board_error));
    return 2;
  }
  pelorin::app::qt::Window Form1;
  // The last failure is read when a box asks for its note, not at binding time.
  pelorin::app::BindQtSeams(&Form1, [](const std::string& box_text) {
    return pelorin::app::AdapterOpenNote(box_text, pelorin::board::LastOpenFailure());
  });
  Form1.WatchStopSignals();
  Form1.show();
  const int status = app->exec();
  // The handlers go while the window and the application still exist; both are destroyed on
  // return, the window first.
  pelorin::app::UnbindQtSeams();
  return status;
}
