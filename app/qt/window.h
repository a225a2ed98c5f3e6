// The window on Qt Widgets (Linux): builds the controls of the window
// definition, implements FormView over them and forwards every click, key,
// menu choice and tick to the form's logic (app/tform1.h), which decides what
// each does. Owns only what is Qt's: the widgets, the icon, the font, the
// place on the screen (the designed place, moved in as far as the screen's
// available area needs for its frame, app/window_fit.h, and again once a
// window manager has framed it), the picture at the screen's pixel ratio, the focus
// given back after a command, and the stop signals' pipe into the event loop.
#ifndef PELORIN_APP_QT_WINDOW_H_
#define PELORIN_APP_QT_WINDOW_H_

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "app/form_view.h"
#include "app/tform1.h"
#include "app/window_fit.h"
#include "seams/line_view.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabBar;
class QTimer;
class QWidget;

namespace pelorin::app {
class ReceiveBox;
}  // namespace pelorin::app

namespace pelorin::app::qt {

class Window final : public QMainWindow, private FormView {
  Q_OBJECT

 public:
  Window();
  ~Window() override;

  // The form's logic and its handlers.
  TForm1& form() { return *form_; }

  // The window's size at scale 1 with its menu bar, without a frame.
  Extent SizeAtScaleOne() const;

  // SIGINT, SIGTERM and SIGHUP from now on: a running command stops at its
  // next burst and releases the target; then the window writes its settings
  // file and the event loop ends with 128 + the signal's number.
  void WatchStopSignals();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  // FormView.
  int SelectedTab() const override;
  void SetPanelVisible(Panel panel, bool visible) override;
  void SetFieldText(Field field, const std::string& text) override;
  void SetProgressMaximum(int maximum) override;
  void SetProgressPosition(int position) override;
  seams::LineView& Memo1Lines() override { return *memo1_lines_; }
  terminal::ReceiveView& MemoBinIn() override;
  terminal::ReceiveView& MemoTextIn() override;
  void EmptySendBox(SendBox box) override;
  void SelectBaudItem(int index) override;
  std::string BaudText() const override;
  void SetBaudTip(const std::string& tip) override;
  void SetPortMark(int port, bool checked) override;
  void SetPortTip(int port, const std::string& tip) override;
  bool Timer1Running() const override;
  void StartTimer1() override;
  void StopTimer1() override;
  void SetCommandsEnabled(bool enabled) override;
  void ShowAboutBox(const std::string& title, const std::string& text) override;
  void CloseWindow() override { close(); }
  void EndEventLoop(int status) override;

  void BuildControls();
  // The baud box's text as it stands goes to the form (BaudSelChange).
  void CommitBaudText();
  void BuildMenu();
  // Moves the window in so that its frame lies on the screen's available
  // area.
  void KeepOnScreen();
  // Image1's picture, drawn at the screen's device pixel ratio.
  void ShowBoardPicture();
  // The first stop signal arrived (its byte is on stop_pipe_[0]).
  void StopSignalArrived();

  // Controls, by the names of the window definition; each carries its name
  // as its object name, by which tests find it.
  QWidget* TabControl1;
  QTabBar* TabBar;
  QWidget* PanelStart;
  QWidget* PanelProgram;
  QWidget* PanelUpload;
  QWidget* PanelTerminal;
  QLabel* Image1;
  QGroupBox* GroupBox1;
  QGroupBox* GroupBox2;
  QPushButton* ProgramHex;
  QLineEdit* Edit4;
  QPushButton* ButtonKal;
  QLineEdit* Edit5;
  QPlainTextEdit* Memo1;
  QProgressBar* ProgressBar2;
  QPushButton* Upload;
  QLineEdit* Edit6;
  QLabel* Label8;
  QLabel* Label9;
  QLabel* Label10;
  QLabel* Label11;
  QLabel* Label2;
  QPlainTextEdit* MemoBinOut;
  QPlainTextEdit* MemoTextOut;
  ReceiveBox* MemoBinIn_;
  ReceiveBox* MemoTextIn_;
  QPushButton* Clear;
  QComboBox* BaudSel;
  QTimer* Timer1;
  QMenu* Datei;
  QAction* beenden1;
  QMenu* COM1;
  std::array<QAction*, 9> ComItems;  // Com11, COM21, ..., COM91
  QMenu* Hilfe1;
  QAction* ber1;

  std::unique_ptr<seams::LineView> memo1_lines_;  // the HEX listing's view of Memo1
  std::unique_ptr<TForm1> form_;                  // after the views it binds
  QPointer<QWidget> had_focus_;                   // the focus before a command took it
  QString committed_baud_;                        // the baud box's text the form last had
  int stop_pipe_[2] = {-1, -1};
  bool shown_ = false;               // the window was shown once
  QMargins placed_margins_;          // the frame the window was last kept on screen with
  std::optional<QPoint> placed_at_;  // where KeepOnScreen last put the frame
};

}  // namespace pelorin::app::qt

#endif  // PELORIN_APP_QT_WINDOW_H_
