// FormView: what the form's logic (app/tform1.h) asks of a front end that
// draws the window: panels shown and hidden, texts of the result fields, the
// progress bar, the line views, the send boxes, the baud box, the COM menu's
// marks and tips, Timer1, the commands' enabling, the about box and the
// window's end.
//
// A front end implements it over its toolkit's controls (app/qt/ on Linux,
// app/win32/ on Windows) and forwards every click, key, menu choice and tick
// to TForm1; tests implement it over plain values. Every call runs on the
// window's thread and returns at once, save ShowAboutBox, which returns once
// the box is dismissed. No call here raises an event of the window's: the
// logic calls its own handlers where a change needs them.
#ifndef PELORIN_APP_FORM_VIEW_H_
#define PELORIN_APP_FORM_VIEW_H_

#include <string>

#include "seams/line_view.h"
#include "terminal/receive_lines.h"

namespace pelorin::app {

// The tabs of TabControl1, by their indices.
enum Tab { kTabStart = 0, kTabFuses = 1, kTabFlash = 2, kTabTerminal = 3 };

// The four panels, one per tab.
enum class Panel { kPanelStart, kPanelProgram, kPanelUpload, kPanelTerminal };

// The one-line result fields.
enum class Field { kEdit4, kEdit5, kEdit6 };

// The two send boxes.
enum class SendBox { kMemoBinOut, kMemoTextOut };

class FormView {
 public:
  virtual ~FormView() = default;

  // The index of the tab TabControl1 shows (Tab).
  virtual int SelectedTab() const = 0;
  virtual void SetPanelVisible(Panel panel, bool visible) = 0;

  virtual void SetFieldText(Field field, const std::string& text) = 0;
  virtual void SetProgressMaximum(int maximum) = 0;
  virtual void SetProgressPosition(int position) = 0;

  // Memo1, the HEX listing, as lines; it lives as long as the view.
  virtual seams::LineView& Memo1Lines() = 0;
  // MemoBinIn and MemoTextIn, painted from the terminal's line models.
  virtual terminal::ReceiveView& MemoBinIn() = 0;
  virtual terminal::ReceiveView& MemoTextIn() = 0;
  virtual void EmptySendBox(SendBox box) = 0;

  // BaudSel: selects item `index` of its list without a change of its text
  // being reported; and its text as it stands.
  virtual void SelectBaudItem(int index) = 0;
  virtual std::string BaudText() const = 0;
  // The baud box's tip: why its text did not reopen the port; empty for
  // none.
  virtual void SetBaudTip(const std::string& tip) { (void)tip; }

  // The check mark of the "COM" menu's item `port` (1 to 9), and the tip the
  // item shows (what the port reaches, why its open failed).
  virtual void SetPortMark(int port, bool checked) = 0;
  virtual void SetPortTip(int port, const std::string& tip) = 0;

  // Timer1, 100 ms. Starting it while it runs is not asked for.
  virtual bool Timer1Running() const = 0;
  virtual void StartTimer1() = 0;
  virtual void StopTimer1() = 0;

  // The commands, the tabs, the "COM" menu and "about..." taken out of reach
  // while a long command runs (false), and back (true); "End" and the close
  // button stay, the form answers them (TForm1::FormCloseQuery). A front end
  // that moves the focus away on false gives it back on true.
  virtual void SetCommandsEnabled(bool enabled) = 0;

  // A plain message box: the text and an OK button, no icon.
  virtual void ShowAboutBox(const std::string& title, const std::string& text) = 0;

  // Closes the window as its close button does (the front end then asks
  // TForm1::FormCloseQuery).
  virtual void CloseWindow() = 0;
  // Ends the event loop with `status`, the window closing without asking.
  virtual void EndEventLoop(int status) = 0;
};

}  // namespace pelorin::app

#endif  // PELORIN_APP_FORM_VIEW_H_
