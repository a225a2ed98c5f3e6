// ReceiveBox: a receive view of the Terminal tab on a window class of its own,
// painted by this code from the terminal's line model (only the lines in
// sight are laid out). A line wider than the view wraps at the view's width,
// after a blank where there is one, else between two characters; the view
// never scrolls sideways. Its scroll bar moves by the model's lines. It
// follows the newest line as data arrives unless the user has scrolled away
// from the end, and follows again once the user scrolls back to the end. A
// control picture (U+2401 to U+241F, U+2421) is drawn as the control code's
// name in small letters inside a box of the line's height, a byte picture
// (terminal::kBytePictures + byte) as the byte's hex value ("81") in such a
// box.
#ifndef PELORIN_APP_WIN32_RECEIVE_BOX_H_
#define PELORIN_APP_WIN32_RECEIVE_BOX_H_

#include <windows.h>

#include <string>
#include <vector>

#include "terminal/receive_lines.h"

namespace pelorin::app::win32 {

class ReceiveBox final : public terminal::ReceiveView {
 public:
  // Registers the window class once.
  static void Register(HINSTANCE instance);
  // A child of `parent` with the control id `id`, in the font `font` (not
  // owned); `small_font` draws the control pictures' names.
  ReceiveBox(HWND parent, int id, RECT place, HFONT font, HFONT small_font);

  void Empty() override;
  void Show(const terminal::ReceiveLines& lines, int dropped) override;

  HWND handle() const { return window_; }
  bool Following() const { return following_; }
  // What the view shows: its line count and line i (UTF-8), from the model.
  int LineCount() const { return lines_ == nullptr ? 1 : lines_->LineCount(); }
  std::string LineText(int i) const {
    return lines_ == nullptr || i < 0 || i >= lines_->LineCount() ? std::string() : lines_->Line(i);
  }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT Handle(UINT message, WPARAM w, LPARAM l);
  void Paint(HDC dc);
  // Line i cut into the rows that fit the view's width: each row's
  // characters.
  std::vector<std::wstring> Rows(const std::wstring& line, HDC dc) const;
  int CharacterWidth(HDC dc, wchar_t c) const;
  int LineHeight() const { return line_height_; }
  int VisibleRows() const;
  // The top line from which the newest line's rows are in sight.
  int FollowTop(HDC dc) const;
  void FitScrollBar();
  void ScrollTo(int top);

  HWND window_ = nullptr;
  HFONT font_;
  HFONT small_font_;
  int line_height_ = 13;
  const terminal::ReceiveLines* lines_ = nullptr;
  int top_ = 0;  // the line at the top of the view
  bool following_ = true;
};

}  // namespace pelorin::app::win32

#endif  // PELORIN_APP_WIN32_RECEIVE_BOX_H_
