// The window on the Win32 controls (Windows): builds the controls of the
// window definition at the monitor's DPI (the tab control, panels, buttons,
// edit boxes, the progress bar, the combo box, the menu), implements
// FormView over them and forwards every click, key, menu choice and tick of
// Timer1 (SetTimer) to the form's logic (app/tform1.h). Owns only what is
// Win32's: the window handles, the fonts, the picture, the focus given back
// after a command, and the message loop's exit status. The receive views are
// drawn by ReceiveBox; the HEX listing is an edit box whose lines this
// window keeps.
#ifndef PELORIN_APP_WIN32_WINDOW_H_
#define PELORIN_APP_WIN32_WINDOW_H_

#include <windows.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "app/form_view.h"
#include "app/tform1.h"
#include "app/win32/receive_box.h"
#include "seams/line_view.h"

namespace pelorin::app::win32 {

class Window final : private FormView {
 public:
  // Creates the window (hidden) and runs FormCreate.
  explicit Window(HINSTANCE instance);
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  TForm1& form() { return *form_; }
  HWND handle() const { return window_; }
  // A control by its id (app/win32/control_ids.h), whichever its parent.
  HWND Control(int id) const;
  // The receive views, MemoBinIn and MemoTextIn.
  const ReceiveBox& BinInBox() const { return *memo_bin_in_; }
  const ReceiveBox& TextInBox() const { return *memo_text_in_; }
  // The baud box's tip as its tooltip shows it; empty for none.
  std::string BaudTip() const;

  void Show(int show_command);
  // Handles one message the loop took: the tab keys, the dialog keys, then
  // the window's own handling.
  void Dispatch(MSG& message);
  // Handles every message waiting, and returns.
  void ProcessPendingMessages();
  // The message loop until the window is gone; the exit status.
  int Run();

  // Brings Memo1 up to its lines (the listing changes often during a load).
  void RefreshMemo1();

 private:
  class Memo1Lines;

  // FormView.
  int SelectedTab() const override;
  void SetPanelVisible(Panel panel, bool visible) override;
  void SetFieldText(Field field, const std::string& text) override;
  void SetProgressMaximum(int maximum) override;
  void SetProgressPosition(int position) override;
  seams::LineView& Memo1Lines() override;
  terminal::ReceiveView& MemoBinIn() override { return *memo_bin_in_; }
  terminal::ReceiveView& MemoTextIn() override { return *memo_text_in_; }
  void EmptySendBox(SendBox box) override;
  void SelectBaudItem(int index) override;
  std::string BaudText() const override;
  void SetBaudTip(const std::string& tip) override;
  void SetPortMark(int port, bool checked) override;
  void SetPortTip(int port, const std::string& tip) override;
  bool Timer1Running() const override { return timer1_running_; }
  void StartTimer1() override;
  void StopTimer1() override;
  void SetCommandsEnabled(bool enabled) override;
  void ShowAboutBox(const std::string& title, const std::string& text) override;
  void CloseWindow() override;
  void EndEventLoop(int status) override;

  static LRESULT CALLBACK FormProcedure(HWND window, UINT message, WPARAM w, LPARAM l);
  static LRESULT CALLBACK PanelProcedure(HWND window, UINT message, WPARAM w, LPARAM l);
  static LRESULT CALLBACK SendBoxProcedure(HWND window, UINT message, WPARAM w, LPARAM l,
                                           UINT_PTR id, DWORD_PTR data);
  static LRESULT CALLBACK BaudEditProcedure(HWND window, UINT message, WPARAM w, LPARAM l,
                                            UINT_PTR id, DWORD_PTR data);
  // The baud box's text was finished: handed to the form, but on the focus
  // leaving (`even_unchanged` false) only when it changed since last handed.
  void BaudFinished(bool even_unchanged);
  LRESULT Handle(UINT message, WPARAM w, LPARAM l);
  // WM_COMMAND and WM_NOTIFY from any control, whichever parent it has.
  bool Command(int id, int code);
  void BuildMenu();
  void BuildControls();
  void MakeFonts();
  // A length of the window definition at the window's DPI.
  int Scaled(int length) const;
  HWND Make(const wchar_t* kind, const wchar_t* text, DWORD style, DWORD extended, HWND parent,
            int id, int left, int top, int width, int height, HFONT font);
  // Selects the tab `step` tabs on, wrapping around, as a click on it would.
  void StepTab(int step);

  HINSTANCE instance_;
  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  HMENU com_menu_ = nullptr;
  UINT dpi_ = 96;
  HFONT font_ = nullptr;          // the window's: the user-interface font, 8 points
  HFONT label_small_ = nullptr;   // "MS Sans Serif", 11 pixels
  HFONT label_large_ = nullptr;   // 13 pixels
  HFONT courier_ = nullptr;       // Memo1's
  HFONT picture_font_ = nullptr;  // the control pictures' names
  HBITMAP board_ = nullptr;
  std::array<HWND, 4> panels_{};
  std::unique_ptr<ReceiveBox> memo_bin_in_;
  std::unique_ptr<ReceiveBox> memo_text_in_;
  std::unique_ptr<class Memo1Lines> memo1_lines_;
  std::unique_ptr<TForm1> form_;
  std::array<std::string, 9> port_tips_;
  std::optional<std::wstring> baud_picked_;     // the item picked, before the box shows it
  std::optional<std::wstring> baud_forwarded_;  // the text last handed to the form
  HWND baud_tip_ = nullptr;                     // the baud box's tooltip
  std::wstring baud_tip_text_;
  HWND had_focus_ = nullptr;
  bool timer1_running_ = false;
  bool memo1_refresh_posted_ = false;
  int exit_status_ = 0;
};

}  // namespace pelorin::app::win32

#endif  // PELORIN_APP_WIN32_WINDOW_H_
