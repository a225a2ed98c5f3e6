// The main window's controls as the window's tests and benchmarks reach
// them: found by their object names, as any tool that looks at the window
// finds them. The window keeps the controls themselves private.
#ifndef PELORIN_TESTS_SUPPORT_WINDOW_CONTROLS_H_
#define PELORIN_TESTS_SUPPORT_WINDOW_CONTROLS_H_

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <QWidget>
#include <array>

#include "app/qt/terminal_boxes.h"

namespace pelorin::testing {

// The child of `form` named `name`; ends the program when there is none, so
// a renamed control cannot pass for a missing check.
template <typename T>
T* FindControl(const QObject* form, const char* name) {
  T* found = form->findChild<T*>(name);
  if (found == nullptr) qFatal("the window has no control %s", name);
  return found;
}

struct WindowControls {
  explicit WindowControls(const QObject* form)
      : TabBar(FindControl<QTabBar>(form, "TabControl1Tabs")),
        PanelStart(FindControl<QWidget>(form, "PanelStart")),
        PanelProgram(FindControl<QWidget>(form, "PanelProgram")),
        PanelUpload(FindControl<QWidget>(form, "PanelUpload")),
        PanelTerminal(FindControl<QWidget>(form, "PanelTerminal")),
        Image1(FindControl<QLabel>(form, "Image1")),
        ProgramHex(FindControl<QPushButton>(form, "ProgramHex")),
        Edit4(FindControl<QLineEdit>(form, "Edit4")),
        ButtonKal(FindControl<QPushButton>(form, "ButtonKal")),
        Edit5(FindControl<QLineEdit>(form, "Edit5")),
        Memo1(FindControl<QPlainTextEdit>(form, "Memo1")),
        Upload(FindControl<QPushButton>(form, "Upload")),
        Edit6(FindControl<QLineEdit>(form, "Edit6")),
        MemoBinOut(FindControl<QPlainTextEdit>(form, "MemoBinOut")),
        MemoTextOut(FindControl<QPlainTextEdit>(form, "MemoTextOut")),
        MemoBinIn(FindControl<app::ReceiveBox>(form, "MemoBinIn")),
        MemoTextIn(FindControl<app::ReceiveBox>(form, "MemoTextIn")),
        Clear(FindControl<QPushButton>(form, "Clear")),
        BaudSel(FindControl<QComboBox>(form, "BaudSel")),
        Timer1(FindControl<QTimer>(form, "Timer1")),
        beenden1(FindControl<QAction>(form, "beenden1")),
        COM1(FindControl<QMenu>(form, "COM1")),
        ComItems{FindControl<QAction>(form, "Com11"), FindControl<QAction>(form, "COM21"),
                 FindControl<QAction>(form, "COM31"), FindControl<QAction>(form, "COM41"),
                 FindControl<QAction>(form, "COM51"), FindControl<QAction>(form, "COM61"),
                 FindControl<QAction>(form, "COM71"), FindControl<QAction>(form, "COM81"),
                 FindControl<QAction>(form, "COM91")},
        ber1(FindControl<QAction>(form, "ber1")) {}

  QTabBar* TabBar;
  QWidget* PanelStart;
  QWidget* PanelProgram;
  QWidget* PanelUpload;
  QWidget* PanelTerminal;
  QLabel* Image1;
  QPushButton* ProgramHex;
  QLineEdit* Edit4;
  QPushButton* ButtonKal;
  QLineEdit* Edit5;
  QPlainTextEdit* Memo1;
  QPushButton* Upload;
  QLineEdit* Edit6;
  QPlainTextEdit* MemoBinOut;
  QPlainTextEdit* MemoTextOut;
  app::ReceiveBox* MemoBinIn;
  app::ReceiveBox* MemoTextIn;
  QPushButton* Clear;
  QComboBox* BaudSel;
  QTimer* Timer1;
  QAction* beenden1;
  QMenu* COM1;
  std::array<QAction*, 9> ComItems;  // Com11, COM21, ..., COM91
  QAction* ber1;
};

}  // namespace pelorin::testing

#endif  // PELORIN_TESTS_SUPPORT_WINDOW_CONTROLS_H_
