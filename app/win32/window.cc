/*
 * Builds the main window at a scale that fits the screen and turns its messages into calls on the
 * TForm1 object, which acts back on the controls through the window's own methods. Run and
 * ProcessPendingMessages both feed Dispatch, from which messages reach the form's, the panels' or
 * the send boxes' procedure; commands from form and panels meet in Command. Construction depends
 * on its order: the final DPI before fonts and sizes, the controls before the form object that
 * uses them. Changes to the memo's lines gather in Memo1Lines and reach the box through a posted
 * message.
 */
#include "app/win32/window.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/port_selection.h"
#include "app/win32/control_ids.h"
#include "app/win32/wide_text.h"
#include "app/window_fit.h"
#include "terminal/display.h"

namespace pelorin::app::win32 {
namespace {

constexpr int kDesignDpi = 96;
constexpr int kBoardBitmap = 1;  // the Start picture's resource
// Posted by Memo1Lines::Changed to the form's window and answered in Handle with RefreshMemo1.
constexpr int kMemo1Refresh = WM_APP + 1;
constexpr UINT_PTR kSendBoxSubclass = 1;

// The DPI the window is drawn for: the system's (the manifest makes the
// program aware of it).
UINT SystemDpi() {
  using GetDpiForSystemCall = UINT(WINAPI*)();
  // The function is looked up at run time because older Windows lacks it; a direct import would
  // keep the program from starting there.
  const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  if (user32 != nullptr) {
    if (auto call = reinterpret_cast<GetDpiForSystemCall>(
            reinterpret_cast<void*>(::GetProcAddress(user32, "GetDpiForSystem")))) {
      return call();
    }
  }
  // Without that function, the screen's device context supplies the DPI.
  const HDC screen = ::GetDC(nullptr);
  const UINT dpi = static_cast<UINT>(::GetDeviceCaps(screen, LOGPIXELSX));
  ::ReleaseDC(nullptr, screen);
  return dpi;
}

// The callers pass a negative height, which Windows takes as the character height without the
// internal leading; a positive one would mean the whole cell and give smaller letters.
HFONT MakeFont(const wchar_t* face, int height, int weight = FW_NORMAL) {
  return ::CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, face);
}

std::wstring WindowText(HWND window) {
  const int n = ::GetWindowTextLengthW(window);
  // The extra element takes the terminating null that GetWindowTextW writes; the resize below cuts
  // it off again.
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  ::GetWindowTextW(window, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// The control ids of the panels, by Panel.
constexpr int kPanelIds[] = {kPanelStart, kPanelProgram, kPanelUpload, kPanelTerminal};

// Null until WM_NCCREATE has stored the pointer. Windows can send a message before that one, so
// the procedures check the result.
Window* FormOf(HWND window) {
  return reinterpret_cast<Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace

// Memo1 as lines: the lines are kept here and the box shows them joined
// once the window handles its messages, so a load of 8,000 lines does not
// rewrite the box 8,000 times.
class Window::Memo1Lines final : public seams::LineView {
 public:
  // Starts with `start_lines` empty lines and posts nothing; the window's constructor fills the
  // box itself with RefreshMemo1.
  Memo1Lines(Window& window, int start_lines) : window_(window), lines_(start_lines) {}
  int Count() const override { return static_cast<int>(lines_.size()); }
  // An index out of range reads as an empty line, and ReplaceLine ignores one without asking for a
  // refresh.
  std::string Line(int i) const override { return Holds(i) ? lines_[Index(i)] : std::string(); }
  void ReplaceLine(int i, const std::string& text) override {
    if (!Holds(i)) return;
    lines_[Index(i)] = text;
    Changed();
  }
  void AppendLine(std::string text) override {
    lines_.push_back(std::move(text));
    Changed();
  }
  void Clear() override {
    lines_.clear();
    Changed();
  }
  // The breaks go between lines, with none after the last: "a", "" and "b" give "a\r\n\r\nb". The
  // edit control needs the CR LF pair to break a line.
  std::wstring Text() const {
    std::string joined;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (i > 0) joined += "\r\n";
      joined += lines_[i];
    }
    return Wide(joined);
  }

 private:
  bool Holds(int i) const { return i >= 0 && i < Count(); }
  static std::size_t Index(int i) { return static_cast<std::size_t>(i); }
  void Changed() {
    // One refresh in the queue is enough, since it reads the lines as they are when it is handled.
    // RefreshMemo1 clears the flag, and the next change posts again.
    if (window_.memo1_refresh_posted_) return;
    window_.memo1_refresh_posted_ = true;
    ::PostMessageW(window_.window_, kMemo1Refresh, 0, 0);
  }
  // A reference to the window that owns this object, for the refresh flag and the window handle.
  Window& window_;
  std::vector<std::string> lines_;
};

Window::Window(HINSTANCE instance) : instance_(instance), dpi_(SystemDpi()) {
  WNDCLASSEXW form = {};
  form.cbSize = sizeof form;
  form.lpfnWndProc = FormProcedure;
  form.hInstance = instance;
  form.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
  form.hIconSm = form.hIcon;
  form.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // A system colour index plus one is the form in which a window class takes a system colour as
  // its brush.
  form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  form.lpszClassName = kFormClass;
  ::RegisterClassExW(&form);
  // The panels' class copies the form's and changes the procedure, the icons and the name. The
  // picture's class below shares the panels' procedure, which knows the picture by its control id.
  WNDCLASSEXW panel = form;
  panel.lpfnWndProc = PanelProcedure;
  panel.hIcon = nullptr;
  panel.hIconSm = nullptr;
  panel.lpszClassName = kPanelClass;
  ::RegisterClassExW(&panel);
  WNDCLASSEXW picture = panel;
  picture.lpszClassName = kPictureClass;
  ::RegisterClassExW(&picture);
  ReceiveBox::Register(instance);

  // A fixed border: a caption, the system menu and minimizing, no sizing.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  RECT work = {};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // The largest scale up to the screen's at which the window fits on the
  // work area (a small screen at 200 %).
  RECT around = {0, 0, 0, 0};
  ::AdjustWindowRectEx(&around, style, TRUE, 0);
  // Adjusting an empty rectangle leaves the frame's edges around it: left and top come out
  // negative, hence the signs. The top margin includes the menu bar, because the call is told
  // there is a menu.
  const Margins frame_margins = {-around.left, -around.top, around.right, around.bottom};
  const double scale = ScaleThatFits(
      static_cast<double>(dpi_) / kDesignDpi, Extent{kClientWidth, kClientHeight}, frame_margins,
      Extent{static_cast<int>(work.right - work.left), static_cast<int>(work.bottom - work.top)});
  // Adding 0.5 rounds to the nearest DPI: a scale of 1.25 gives 120.5, cut to 120. This value
  // replaces the system's from here on, so it must be set before the fonts and any use of Scaled.
  dpi_ = static_cast<UINT>(scale * kDesignDpi + 0.5);
  MakeFonts();
  board_ = static_cast<HBITMAP>(::LoadImageW(instance, MAKEINTRESOURCEW(kBoardBitmap), IMAGE_BITMAP,
                                             0, 0, LR_CREATEDIBSECTION));
  BuildMenu();
  // The frame is computed afresh from the scaled client size, so that the client area has exactly
  // the size the controls are laid out for.
  RECT frame = {0, 0, Scaled(kClientWidth), Scaled(kClientHeight)};
  ::AdjustWindowRectEx(&frame, style, TRUE, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // The designed place, moved in as far as the frame needs to lie on the
  // work area of the screen.
  const Point place = PlaceInRoom(
      Point{Scaled(kLeft), Scaled(kTop)}, Extent{width, height},
      Area{static_cast<int>(work.left), static_cast<int>(work.top),
           static_cast<int>(work.right - work.left), static_cast<int>(work.bottom - work.top)});
  // The last argument reaches FormProcedure in WM_NCCREATE, which stores it and sets window_
  // before this call returns. The window takes over the menu and destroys it along with itself.
  window_ = ::CreateWindowExW(0, kFormClass, Wide(kCaption).c_str(), style, place.x, place.y, width,
                              height, nullptr, menu_, instance, this);
  BuildControls();
  // The word `class` is needed: inside Window the method Memo1Lines hides the nested type of the
  // same name.
  memo1_lines_ = std::make_unique<class Memo1Lines>(*this, kMemo1StartLines);
  // Needs both the box from BuildControls and the line object made just above.
  RefreshMemo1();
  FormView& view = *this;
  form_ = std::make_unique<TForm1>(view);
  // Called once form_ is set, so that a message handled while it runs finds the form object in
  // place.
  form_->FormCreate();
}

Window::~Window() {
  form_.reset();  // unbinds the core while the controls still stand
  // The window may be gone already, through WM_CLOSE or EndEventLoop; IsWindow guards against
  // destroying it twice.
  if (window_ != nullptr && ::IsWindow(window_)) ::DestroyWindow(window_);
  // The fonts go after the windows, because a control uses the font it was given without owning
  // it.
  for (HFONT font : {font_, label_small_, label_large_, courier_, picture_font_}) {
    if (font != nullptr) ::DeleteObject(font);
  }
  if (board_ != nullptr) ::DeleteObject(board_);
}

int Window::Scaled(int length) const {
  // MulDiv rounds to the nearest pixel and holds the product in 64 bits. At 120 DPI a length of 25
  // gives 31.25, so 31.
  return ::MulDiv(length, static_cast<int>(dpi_), kDesignDpi);
}

void Window::MakeFonts() {
  // This size is in points, 72 to the inch: 8 points at 96 DPI are 10.67, rounded to 11 pixels.
  // The other fonts are given in design pixels and go through Scaled.
  font_ = MakeFont(L"MS Shell Dlg 2", -::MulDiv(8, static_cast<int>(dpi_), 72));
  label_small_ = MakeFont(L"MS Sans Serif", -Scaled(11));
  label_large_ = MakeFont(L"MS Sans Serif", -Scaled(13));
  courier_ = MakeFont(L"Courier New", -Scaled(11));
  picture_font_ = MakeFont(L"MS Shell Dlg 2", -Scaled(8));
}

void Window::BuildMenu() {
  menu_ = ::CreateMenu();
  const HMENU file = ::CreatePopupMenu();
  ::AppendMenuW(file, MF_STRING, kBeenden1, L"End");
  ::AppendMenuW(menu_, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"File");
  // Kept in a member because SetPortMark sets its check marks and Handle recognizes its opening.
  com_menu_ = ::CreatePopupMenu();
  // The ids must run without gaps from kCom11: COM3 gets kCom11 + 2. Command and SetPortMark rely
  // on the same sum.
  for (int port = 1; port <= kMenuPorts; ++port) {
    ::AppendMenuW(com_menu_, MF_STRING, static_cast<UINT_PTR>(kCom11 + port - 1),
                  (L"COM" + std::to_wstring(port) + L":").c_str());
  }
  ::AppendMenuW(menu_, MF_POPUP, reinterpret_cast<UINT_PTR>(com_menu_), L"COM");
  const HMENU help = ::CreatePopupMenu();
  ::AppendMenuW(help, MF_STRING, kBer1, L"about...");
  ::AppendMenuW(menu_, MF_POPUP, reinterpret_cast<UINT_PTR>(help), L"Help");
}

// Takes place and size in design pixels and scales them here, so callers must not scale first. For
// a child window the menu argument carries the control id, and `this` is what PanelProcedure picks
// up in WM_NCCREATE.
HWND Window::Make(const wchar_t* kind, const wchar_t* text, DWORD style, DWORD extended,
                  HWND parent, int id, int left, int top, int width, int height, HFONT font) {
  const HWND control = ::CreateWindowExW(
      extended, kind, text, WS_CHILD | WS_VISIBLE | style, Scaled(left), Scaled(top), Scaled(width),
      Scaled(height), parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, this);
  ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

// GetDlgItem searches direct children, so the form is asked first, for the tab control and the
// panels, then each panel for its own controls. An unknown id gives null.
HWND Window::Control(int id) const {
  if (const HWND direct = ::GetDlgItem(window_, id)) return direct;
  for (const HWND panel : panels_) {
    if (const HWND child = ::GetDlgItem(panel, id)) return child;
  }
  return nullptr;
}

void Window::BuildControls() {
  const HWND tabs = Make(WC_TABCONTROLW, L"", WS_CLIPSIBLINGS | WS_TABSTOP, 0, window_,
                         kTabControl1, 0, 0, 521, 385, font_);
  for (const char* caption : kTabCaptions) {
    // A named copy, because pszText wants a writable pointer; the tab control takes over the text
    // during the insert.
    std::wstring text = Wide(caption);
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = text.data();
    TabCtrl_InsertItem(tabs, TabCtrl_GetItemCount(tabs), &item);
  }
  struct PanelPlace {
    int left, top, width, height;
  };
  // In the order of panels_ and kPanelIds, which share the index i below.
  constexpr PanelPlace kPanelPlaces[] = {
      {0, 24, 465, 345}, {8, 32, 473, 289}, {16, 24, 505, 337}, {8, 32, 473, 305}};
  for (int i = 0; i < 4; ++i) {
    const PanelPlace& place = kPanelPlaces[i];
    // The panels are siblings of the tab control, not its children, so they are raised above it to
    // be seen; WS_CLIPSIBLINGS keeps it from painting over them. WS_EX_CONTROLPARENT lets the Tab
    // key reach the controls inside.
    panels_[static_cast<std::size_t>(i)] =
        Make(kPanelClass, L"", WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, window_, kPanelIds[i],
             place.left, place.top, place.width, place.height, font_);
    ::SetWindowPos(panels_[static_cast<std::size_t>(i)], HWND_TOP, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE);
  }
  const HWND start = panels_[0];
  const HWND program = panels_[1];
  const HWND upload = panels_[2];
  const HWND terminal = panels_[3];

  Make(kPictureClass, L"", 0, 0, start, kImage1, 32, 16, 393, 329, font_);

  // The group frames hold no controls of their own: the buttons and fields
  // are the panel's, placed inside the frames.
  Make(L"BUTTON", L"", BS_GROUPBOX, 0, program, kGroupBox1, 24, 24, 425, 121, font_);
  // The sums here and below are the frame's corner plus the place inside it: 24 + 40 puts this
  // button at 64 on the panel.
  Make(L"BUTTON", L"Fuses: Bootloader  16 MHz", BS_PUSHBUTTON | WS_TABSTOP, 0, program, kProgramHex,
       24 + 24, 24 + 40, 201, 33, font_);
  Make(L"EDIT", L" ", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, program, kEdit4, 24 + 312,
       24 + 52, 73, 21, font_);
  Make(L"BUTTON", L"", BS_GROUPBOX, 0, program, kGroupBox2, 24, 168, 425, 121, font_);
  Make(L"BUTTON", L"Fuses: IRC Osc 8 MHz", BS_PUSHBUTTON | WS_TABSTOP, 0, program, kButtonKal,
       24 + 24, 168 + 40, 201, 33, font_);
  Make(L"EDIT", L" ", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, program, kEdit5, 24 + 312,
       168 + 44, 73, 21, font_);

  Make(L"EDIT", L"", ES_MULTILINE | ES_WANTRETURN | WS_TABSTOP, WS_EX_CLIENTEDGE, upload, kMemo1,
       16, 16, 457, 225, courier_);
  const HWND progress =
      Make(PROGRESS_CLASSW, L"", 0, 0, upload, kProgressBar2, 16, 264, 441, 17, font_);
  ::SendMessageW(progress, PBM_SETRANGE32, 0, 10);
  ::SendMessageW(progress, PBM_SETPOS, 0, 0);
  Make(L"BUTTON", L"HEX  >  Flash", BS_PUSHBUTTON | WS_TABSTOP, 0, upload, kUpload, 16, 296, 121,
       33, font_);
  Make(L"EDIT", L" ", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, upload, kEdit6, 352, 304, 73,
       21, font_);

  // Labels take the size of their text.
  struct LabelPlace {
    int id, left, top;
    const wchar_t* text;
    HFONT font;
  };
  const LabelPlace labels[] = {
      {kLabel8, 16, 4, L"send bytes", label_small_},
      {kLabel9, 112, 4, L"receive bytes", label_small_},
      {kLabel10, 16, 156, L"send text", label_small_},
      {kLabel11, 224, 156, L"receive text", label_small_},
      {kLabel2, 400, 65, L"Baud", label_large_},
  };
  // A device context starts with the system font, so each label's own font is selected before
  // measuring and taken out again afterwards.
  const HDC dc = ::GetDC(window_);
  for (const LabelPlace& label : labels) {
    const HGDIOBJ old = ::SelectObject(dc, label.font);
    SIZE size = {};
    ::GetTextExtentPoint32W(dc, label.text, static_cast<int>(wcslen(label.text)), &size);
    ::SelectObject(dc, old);
    // Made without Make, because the measured width and height are already real pixels, the font
    // being scaled; Make would scale them a second time.
    const HWND made = ::CreateWindowExW(
        0, L"STATIC", label.text, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, Scaled(label.left),
        Scaled(label.top), size.cx, size.cy, terminal,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(label.id)), instance_, nullptr);
    ::SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(label.font), FALSE);
  }
  ::ReleaseDC(window_, dc);

  // Both send boxes get the same subclass procedure, which tells them apart by control id.
  for (const int id : {kMemoBinOut, kMemoTextOut}) {
    const bool bytes = id == kMemoBinOut;
    const HWND box =
        Make(L"EDIT", L"", ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_TABSTOP,
             WS_EX_CLIENTEDGE, terminal, id, 16, bytes ? 24 : 176, bytes ? 81 : 185, 121, font_);
    ::SetWindowSubclass(box, SendBoxProcedure, kSendBoxSubclass, reinterpret_cast<DWORD_PTR>(this));
  }
  // A RECT holds edges, not sizes, so the right edge is the left plus the width, 112 + 273 = 385,
  // scaled as one number.
  memo_bin_in_ = std::make_unique<ReceiveBox>(
      terminal, kMemoBinIn, RECT{Scaled(112), Scaled(24), Scaled(112 + 273), Scaled(24 + 121)},
      font_, picture_font_);
  memo_text_in_ = std::make_unique<ReceiveBox>(
      terminal, kMemoTextIn, RECT{Scaled(216), Scaled(176), Scaled(216 + 169), Scaled(176 + 121)},
      font_, picture_font_);
  Make(L"BUTTON", L"Clear", BS_PUSHBUTTON | WS_TABSTOP, 0, terminal, kClear, 392, 240, 73, 25,
       font_);
  // The drop-down's list below its 21 pixels.
  const HWND baud = Make(L"COMBOBOX", L"", CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP, 0, terminal,
                         kBaudSel, 400, 36, 57, 21 + 200, font_);
  // The wide text lives until the call has returned, which suffices because the combo box stores
  // its own copy.
  for (const char* item : kBaudItems) {
    ::SendMessageW(baud, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
  }
}

void Window::Show(int show_command) {
  ::ShowWindow(window_, show_command);
  ::UpdateWindow(window_);
}

void Window::RefreshMemo1() {
  // Cleared before the text is read, so a later change posts a new refresh. A direct call may
  // leave an earlier message in the queue; it then merely writes the current lines again.
  memo1_refresh_posted_ = false;
  ::SetWindowTextW(Control(kMemo1), memo1_lines_->Text().c_str());
}

seams::LineView& Window::Memo1Lines() {
  return *memo1_lines_;
}

int Window::SelectedTab() const {
  // The index of the selected tab, from 0, or -1 if none is selected.
  return TabCtrl_GetCurSel(Control(kTabControl1));
}

void Window::SetPanelVisible(Panel panel, bool visible) {
  ::ShowWindow(panels_[static_cast<std::size_t>(panel)], visible ? SW_SHOW : SW_HIDE);
}

void Window::SetFieldText(Field field, const std::string& text) {
  // In the order of Field, whose value is the index. The UpdateWindow below paints the box at
  // once, so the text shows even while a running command handles no messages.
  constexpr int kFieldIds[] = {kEdit4, kEdit5, kEdit6};
  const HWND box = Control(kFieldIds[static_cast<int>(field)]);
  ::SetWindowTextW(box, Wide(text).c_str());
  ::UpdateWindow(box);
}

void Window::SetProgressMaximum(int maximum) {
  ::SendMessageW(Control(kProgressBar2), PBM_SETRANGE32, 0, maximum);
}

void Window::SetProgressPosition(int position) {
  ::SendMessageW(Control(kProgressBar2), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void Window::EmptySendBox(SendBox box) {
  ::SetWindowTextW(Control(box == SendBox::kMemoBinOut ? kMemoBinOut : kMemoTextOut), L"");
}

void Window::SelectBaudItem(int index) {
  // CB_SETCURSEL sends no notification.
  ::SendMessageW(Control(kBaudSel), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

std::string Window::BaudText() const {
  // Set while Command handles a pick from the list, when the box itself still shows the old text.
  if (baud_picked_) return Utf8(*baud_picked_);
  return Utf8(WindowText(Control(kBaudSel)));
}

void Window::SetPortMark(int port, bool checked) {
  ::CheckMenuItem(com_menu_, static_cast<UINT>(kCom11 + port - 1),
                  MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

void Window::SetPortTip(int port, const std::string& tip) {
  // Win32 menus show no tips; the text is kept for the window's own use.
  port_tips_[static_cast<std::size_t>(port - 1)] = tip;
}

void Window::StartTimer1() {
  ::SetTimer(window_, kTimer1, kTimerIntervalMs, nullptr);
  // With no callback given to SetTimer, the ticks arrive as WM_TIMER in Handle.
  timer1_running_ = true;
}

void Window::StopTimer1() {
  ::KillTimer(window_, kTimer1);
  timer1_running_ = false;
}

void Window::SetCommandsEnabled(bool enabled) {
  // Read before the controls are disabled, as disabling can take the focus away.
  if (!enabled) had_focus_ = ::GetFocus();
  for (const int id : {kProgramHex, kButtonKal, kUpload, kClear, kTabControl1}) {
    ::EnableWindow(Control(id), enabled);
  }
  // The COM entry is a submenu without an id of its own, so it is reached by its position, 1,
  // counted from 0 after "File". A change on the menu bar shows once DrawMenuBar has run.
  const UINT state = MF_BYPOSITION | (enabled ? MF_ENABLED : MF_GRAYED);
  ::EnableMenuItem(menu_, 1, state);  // "COM"
  ::EnableMenuItem(menu_, kBer1, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
  ::DrawMenuBar(window_);
  if (enabled) {
    // The remembered control may have been destroyed, hidden with its panel or left disabled in
    // the meantime; the focus then stays where it is.
    if (had_focus_ != nullptr && ::IsWindow(had_focus_) && ::IsWindowVisible(had_focus_) &&
        ::IsWindowEnabled(had_focus_)) {
      ::SetFocus(had_focus_);
    }
    had_focus_ = nullptr;
    // Shows the lines gathered during the command now, without waiting for the posted refresh.
    RefreshMemo1();
  }
}

void Window::ShowAboutBox(const std::string& title, const std::string& text) {
  ::MessageBoxW(window_, Wide(text).c_str(), Wide(title).c_str(), MB_OK);
}

// Sent, not posted, so the question in FormCloseQuery is settled before this returns.
// EndEventLoop, by contrast, destroys the window without asking.
void Window::CloseWindow() {
  ::SendMessageW(window_, WM_CLOSE, 0, 0);
}

void Window::EndEventLoop(int status) {
  // Must come first: DestroyWindow sends WM_DESTROY before it returns, and Handle passes this
  // status to PostQuitMessage there.
  exit_status_ = status;
  ::DestroyWindow(window_);
}

void Window::StepTab(int step) {
  const HWND tabs = Control(kTabControl1);
  // SetCommandsEnabled disables the tab control while commands are barred, and the keys must
  // respect that as the mouse does.
  if (!::IsWindowEnabled(tabs)) return;
  const int count = TabCtrl_GetItemCount(tabs);
  // Adding count keeps the sum from going negative: with 4 tabs, one step back from tab 0 is (0 -
  // 1 + 4) % 4 = 3. Setting the selection by message sends no TCN_SELCHANGE, so the form is told
  // directly.
  TabCtrl_SetCurSel(tabs, (TabCtrl_GetCurSel(tabs) + step + count) % count);
  form_->TabControl1Change();
}

void Window::Dispatch(MSG& message) {
  // Tested ahead of IsDialogMessageW and limited to this window and its descendants, so that keys
  // in a message box are left alone. The high bit of GetKeyState means the key is down.
  if (message.message == WM_KEYDOWN && (::GetKeyState(VK_CONTROL) & 0x8000) != 0 &&
      (message.hwnd == window_ || ::IsChild(window_, message.hwnd))) {
    const bool shift = (::GetKeyState(VK_SHIFT) & 0x8000) != 0;
    if (message.wParam == VK_TAB) return StepTab(shift ? -1 : 1);
    if (message.wParam == VK_NEXT) return StepTab(1);
    if (message.wParam == VK_PRIOR) return StepTab(-1);
  }
  // Handles Tab, arrows and the like between controls. When it returns true it has already
  // dispatched the message, and a second dispatch would deliver it twice.
  if (::IsDialogMessageW(window_, &message)) return;
  ::TranslateMessage(&message);
  ::DispatchMessageW(&message);
}

void Window::ProcessPendingMessages() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    // A WM_QUIT taken out here would be lost to the loop in Run, so it is posted again with its
    // status. Returning at once matters, as the next PeekMessageW would fetch it again without
    // end.
    if (message.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    Dispatch(message);
  }
}

int Window::Run() {
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) Dispatch(message);
  // The loop ends when GetMessageW returns 0 for WM_QUIT, or -1 for an error. After WM_QUIT,
  // wParam holds the status given to PostQuitMessage.
  return static_cast<int>(message.wParam);
}

// Returns true for an id it knows, even if the notification code needs no action; false sends the
// message on to the default procedure.
bool Window::Command(int id, int code) {
  if (id >= kCom11 && id < kCom11 + kMenuPorts) {
    // The reverse of the sum in BuildMenu: kCom11 + 2 gives port 3.
    form_->ComClick(id - kCom11 + 1);
    return true;
  }
  switch (id) {
    case kBeenden1:
      form_->beenden1Click();
      return true;
    case kBer1:
      form_->ber1Click();
      return true;
    case kProgramHex:
      if (code == BN_CLICKED) form_->ProgramHexClick();
      return true;
    case kButtonKal:
      if (code == BN_CLICKED) form_->ButtonKalClick();
      return true;
    case kUpload:
      if (code == BN_CLICKED) form_->UploadClick();
      return true;
    case kClear:
      if (code == BN_CLICKED) form_->ClearClick();
      return true;
    case kBaudSel:
      // Typing has already changed the box's text at this notification, so BaudText can read it
      // from the control.
      if (code == CBN_EDITCHANGE) {
        form_->BaudSelChange();
      } else if (code == CBN_SELCHANGE) {
        // The box shows the picked item only after this notification.
        const HWND baud = Control(kBaudSel);
        const LRESULT index = ::SendMessageW(baud, CB_GETCURSEL, 0, 0);
        // CB_ERR means that no item is selected, and the form is not called.
        if (index != CB_ERR) {
          const LRESULT n = ::SendMessageW(baud, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
          // One more for the null that CB_GETLBTEXT writes at the end.
          std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
          ::SendMessageW(baud, CB_GETLBTEXT, static_cast<WPARAM>(index),
                         reinterpret_cast<LPARAM>(text.data()));
          text.resize(static_cast<std::size_t>(n));
          // Stands just for the call below, in which BaudText returns it; after the reset BaudText
          // reads the box again.
          baud_picked_ = text;
          form_->BaudSelChange();
          baud_picked_.reset();
        }
      }
      return true;
  }
  return false;
}

LRESULT CALLBACK Window::FormProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    // Set here and not from the result of CreateWindowExW, because Handle already uses window_ for
    // the messages sent during creation.
    self->window_ = window;
  }
  Window* self = FormOf(window);
  return self != nullptr ? self->Handle(message, w, l) : ::DefWindowProcW(window, message, w, l);
}

LRESULT CALLBACK Window::PanelProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  Window* self = FormOf(window);
  if (self == nullptr) return ::DefWindowProcW(window, message, w, l);
  switch (message) {
    case WM_COMMAND:
      // A control notifies its direct parent, here the panel, so its commands are passed on to the
      // same Command the form uses.
      if (self->Command(LOWORD(w), HIWORD(w))) return 0;
      break;
    case WM_PAINT:
      // Of the windows sharing this procedure, just the picture is painted here; the panels go on
      // to the default painting.
      if (::GetDlgCtrlID(window) == kImage1) {
        PAINTSTRUCT paint;
        const HDC dc = ::BeginPaint(window, &paint);
        RECT client = {};
        ::GetClientRect(window, &client);
        ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));
        if (self->board_ != nullptr) {
          // The board's 388 x 314 pixels at the top-left corner, at the DPI.
          const HDC source = ::CreateCompatibleDC(dc);
          const HGDIOBJ old = ::SelectObject(source, self->board_);
          // The bitmap's real size is the source rectangle, so a picture of another resolution is
          // stretched to the same place.
          BITMAP bitmap = {};
          ::GetObjectW(self->board_, sizeof bitmap, &bitmap);
          ::SetStretchBltMode(dc, HALFTONE);
          ::StretchBlt(dc, 0, 0, self->Scaled(388), self->Scaled(314), source, 0, 0, bitmap.bmWidth,
                       bitmap.bmHeight, SRCCOPY);
          ::SelectObject(source, old);
          ::DeleteDC(source);
        }
        ::EndPaint(window, &paint);
        return 0;
      }
      break;
  }
  return ::DefWindowProcW(window, message, w, l);
}

LRESULT CALLBACK Window::SendBoxProcedure(HWND window, UINT message, WPARAM w, LPARAM l, UINT_PTR,
                                          DWORD_PTR data) {
  auto* self = reinterpret_cast<Window*>(data);
  if (message == WM_CHAR) {
    // A multiline edit box claims the Tab key for itself, so IsDialogMessageW does not move the
    // focus and the character arrives here.
    if (w == L'\t') {
      // Tab moves the focus, as in the other boxes, and types nothing.
      const bool back = (::GetKeyState(VK_SHIFT) & 0x8000) != 0;
      ::SetFocus(::GetNextDlgTabItem(self->window_, window, back));
      return 0;
    }
    // A character for which no code is returned is not given to the form; it just goes to the box.
    // Otherwise the form gets the code before the box shows the character.
    if (const auto code = terminal::Windows1252Code(static_cast<char32_t>(w))) {
      // The key still reaches the box, so what was typed stays visible.
      if (::GetDlgCtrlID(window) == kMemoBinOut) {
        self->form_->Memo1OnkeyPress(*code);
      } else {
        self->form_->Memo3OnkeyPress(*code);
      }
    }
  }
  return ::DefSubclassProc(window, message, w, l);
}

LRESULT Window::Handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND:
      if (Command(LOWORD(w), HIWORD(w))) return 0;
      break;
    case WM_NOTIFY: {
      const auto* note = reinterpret_cast<const NMHDR*>(l);
      // Sent when the user changes the tab; StepTab calls the form itself.
      if (note->idFrom == static_cast<UINT_PTR>(kTabControl1) && note->code == TCN_SELCHANGE) {
        form_->TabControl1Change();
        return 0;
      }
      break;
    }
    case WM_INITMENUPOPUP:
      // Arrives before the menu is drawn, so what the form changes in it still shows this time.
      if (reinterpret_cast<HMENU>(w) == com_menu_) form_->ComMenuOpening();
      break;
    case WM_TIMER:
      if (w == kTimer1) {
        form_->Timer1Timer();
        return 0;
      }
      break;
    case kMemo1Refresh:
      RefreshMemo1();
      return 0;
    case WM_CLOSE:
      // If the form refuses, nothing is destroyed. Returning 0 in both cases matters, because the
      // default procedure would destroy the window regardless.
      if (form_->FormCloseQuery()) ::DestroyWindow(window_);
      return 0;
    // Ends the loop in Run, by whichever way the window was destroyed.
    case WM_DESTROY:
      ::PostQuitMessage(exit_status_);
      return 0;
  }
  return ::DefWindowProcW(window_, message, w, l);
}

}  // namespace pelorin::app::win32
