// TForm1: the main window. Builds the controls of the window definition and
// wires their events to the core; each handler calls one operation and shows
// its result. The window owns only the selected tab, which controls are
// enabled while a long command runs, and the control that gets the focus
// back when it ends. It opens at its designed place, moved in as far as the
// screen's available area needs for its frame (app/window_fit.h), and again
// once a window manager has framed it.
#ifndef PELORIN_APP_TFORM1_H_
#define PELORIN_APP_TFORM1_H_

#include <QMainWindow>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/port_selection.h"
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

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  TForm1();
  ~TForm1() override;

  // The window's size at scale 1 with its menu bar, without a frame.
  Extent SizeAtScaleOne() const;

  // SIGINT, SIGTERM and SIGHUP from now on: a running command stops at its
  // next burst and releases the target; then the window writes its settings
  // file and the event loop ends with 128 + the signal's number.
  void WatchStopSignals();

  // Handlers.
  void FormCreate();
  void TabControl1Change();
  void beenden1Click();
  void ber1Click();
  void ComClick(int port);
  void ProgramHexClick();
  void ButtonKalClick();
  void UploadClick();
  void Timer1Timer();
  void Memo1OnkeyPress(std::uint8_t k);
  void Memo3OnkeyPress(std::uint8_t k);
  void ClearClick();
  void BaudSelChange();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void BuildControls();
  void BuildMenu();
  void BindCore();
  // Moves the window in so that its frame lies on the screen's available
  // area.
  void KeepOnScreen();
  // Image1's picture, drawn at the screen's device pixel ratio.
  void ShowBoardPicture();
  // Runs a long command with the other commands kept out until it ends.
  void RunCommand(const std::function<void()>& command);
  void SetCommandsEnabled(bool enabled);
  // The COM items' tips: the device each port reaches and, for a port whose
  // open failed, why. With `list_adapters` the adapters are listed again
  // (their strings are read), which the window does only once the user
  // opens the menu.
  void UpdateComTips(bool list_adapters);
  // Starts Timer1 unless it runs already.
  void EnableTimer1();
  // The first stop signal arrived (its byte is on stop_pipe_[0]).
  void StopSignalArrived();
  void EndAfterStopSignal();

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
  ReceiveBox* MemoBinIn;
  ReceiveBox* MemoTextIn;
  QPushButton* Clear;
  QComboBox* BaudSel;
  QTimer* Timer1;
  QMenu* Datei;
  QAction* beenden1;
  QMenu* COM1;
  std::array<QAction*, 9> ComItems;          // Com11, COM21, ..., COM91
  BoardAdapters com_adapters_;               // the adapters as the COM menu last listed them
  std::array<std::string, 9> com_failures_;  // why each port's last open failed, if it did
  QMenu* Hilfe1;
  QAction* ber1;

  std::unique_ptr<seams::LineView> memo1_lines_;  // the HEX listing's view of Memo1
  int stop_pipe_[2] = {-1, -1};
  bool stop_pending_ = false;        // a stop signal came while a command ran
  bool shown_ = false;               // the window was shown once
  QMargins placed_margins_;          // the frame the window was last kept on screen with
  std::optional<QPoint> placed_at_;  // where KeepOnScreen last put the frame
};

}  // namespace pelorin::app

#endif  // PELORIN_APP_TFORM1_H_
