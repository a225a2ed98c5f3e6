#include "app/win32/receive_box.h"

#include <algorithm>

#include "app/win32/control_ids.h"
#include "app/win32/wide_text.h"
#include "terminal/display.h"

namespace pelorin::app::win32 {
namespace {

constexpr int kMargin = 2;

// What a picture's box says: the control code's name for a control picture
// (U+2401 to U+241F, U+2421), the byte's hex value for a byte picture
// (kBytePictures + byte); empty for a character drawn as it is.
std::wstring PictureName(wchar_t c) {
  if ((c >= 0x2401 && c <= 0x241F) || c == 0x2421) {
    return Wide(terminal::ControlPictureName(c));
  }
  if (const auto byte = terminal::PictureByte(c)) {
    constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    return {kDigits[*byte >> 4], kDigits[*byte & 0xF]};
  }
  return {};
}

}  // namespace

void ReceiveBox::Register(HINSTANCE instance) {
  WNDCLASSEXW kind = {};
  kind.cbSize = sizeof kind;
  kind.lpfnWndProc = Procedure;
  kind.hInstance = instance;
  kind.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_IBEAM));
  kind.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  kind.lpszClassName = kReceiveClass;
  ::RegisterClassExW(&kind);
}

ReceiveBox::ReceiveBox(HWND parent, int id, RECT place, HFONT font, HFONT small_font)
    : font_(font), small_font_(small_font) {
  window_ = ::CreateWindowExW(
      WS_EX_CLIENTEDGE, kReceiveClass, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP,
      place.left, place.top, place.right - place.left, place.bottom - place.top, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
      reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE)), this);
  const HDC dc = ::GetDC(window_);
  const HGDIOBJ old = ::SelectObject(dc, font_);
  TEXTMETRICW metrics = {};
  ::GetTextMetricsW(dc, &metrics);
  line_height_ = std::max(1, static_cast<int>(metrics.tmHeight));
  ::SelectObject(dc, old);
  ::ReleaseDC(window_, dc);
  FitScrollBar();
}

void ReceiveBox::Empty() {
  top_ = 0;
  following_ = true;
  FitScrollBar();
  ::InvalidateRect(window_, nullptr, TRUE);
}

void ReceiveBox::Show(const terminal::ReceiveLines& lines, int dropped) {
  lines_ = &lines;
  top_ = std::max(0, top_ - dropped);
  if (following_) {
    const HDC dc = ::GetDC(window_);
    const HGDIOBJ old = ::SelectObject(dc, font_);
    top_ = FollowTop(dc);
    ::SelectObject(dc, old);
    ::ReleaseDC(window_, dc);
  }
  FitScrollBar();
  ::InvalidateRect(window_, nullptr, TRUE);
}

int ReceiveBox::VisibleRows() const {
  RECT client = {};
  ::GetClientRect(window_, &client);
  return std::max(1, static_cast<int>(client.bottom - 2 * kMargin) / line_height_);
}

int ReceiveBox::CharacterWidth(HDC dc, wchar_t c) const {
  if (const std::wstring name = PictureName(c); !name.empty()) {
    const HGDIOBJ old = ::SelectObject(dc, small_font_);
    SIZE size = {};
    ::GetTextExtentPoint32W(dc, name.c_str(), static_cast<int>(name.size()), &size);
    ::SelectObject(dc, old);
    return size.cx + 4;
  }
  SIZE size = {};
  ::GetTextExtentPoint32W(dc, &c, 1, &size);
  return size.cx;
}

std::vector<std::wstring> ReceiveBox::Rows(const std::wstring& line, HDC dc) const {
  RECT client = {};
  ::GetClientRect(window_, &client);
  const int width = std::max(1, static_cast<int>(client.right) - 2 * kMargin);
  std::vector<std::wstring> rows;
  std::wstring row;
  int used = 0;
  int last_blank = -1;  // in row
  for (const wchar_t c : line) {
    const int w = CharacterWidth(dc, c);
    if (used + w > width && !row.empty()) {
      if (last_blank >= 0 && last_blank + 1 < static_cast<int>(row.size())) {
        // Wrap after the last blank that fits.
        std::wstring rest = row.substr(static_cast<std::size_t>(last_blank) + 1);
        row.resize(static_cast<std::size_t>(last_blank) + 1);
        rows.push_back(row);
        row = rest;
        used = 0;
        for (const wchar_t r : row) used += CharacterWidth(dc, r);
      } else {
        rows.push_back(row);
        row.clear();
        used = 0;
      }
      last_blank = -1;
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (row[i] == L' ') last_blank = static_cast<int>(i);
      }
    }
    row.push_back(c);
    used += w;
    if (c == L' ') last_blank = static_cast<int>(row.size()) - 1;
  }
  rows.push_back(row);
  return rows;
}

int ReceiveBox::FollowTop(HDC dc) const {
  if (lines_ == nullptr) return 0;
  const int last = lines_->LineCount() - 1;
  int rows_left = VisibleRows();
  for (int top = last; top >= 0; --top) {
    const int rows = static_cast<int>(Rows(Wide(lines_->Line(top)), dc).size());
    // The newest line taller than the view begins at the top.
    if (rows > rows_left) return top == last ? last : top + 1;
    rows_left -= rows;
  }
  return 0;
}

void ReceiveBox::FitScrollBar() {
  const int count = lines_ == nullptr ? 1 : lines_->LineCount();
  SCROLLINFO info = {};
  info.cbSize = sizeof info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMin = 0;
  info.nMax = count - 1;
  info.nPage = static_cast<UINT>(VisibleRows());
  info.nPos = top_;
  ::SetScrollInfo(window_, SB_VERT, &info, TRUE);
}

void ReceiveBox::ScrollTo(int top) {
  const int count = lines_ == nullptr ? 1 : lines_->LineCount();
  top_ = std::clamp(top, 0, std::max(0, count - 1));
  const HDC dc = ::GetDC(window_);
  const HGDIOBJ old = ::SelectObject(dc, font_);
  const int follow = FollowTop(dc);
  ::SelectObject(dc, old);
  ::ReleaseDC(window_, dc);
  following_ = top_ >= follow;
  if (following_) top_ = follow;
  FitScrollBar();
  ::InvalidateRect(window_, nullptr, TRUE);
}

void ReceiveBox::Paint(HDC dc) {
  RECT client = {};
  ::GetClientRect(window_, &client);
  ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_WINDOW));
  if (lines_ == nullptr) return;
  const HGDIOBJ old = ::SelectObject(dc, font_);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
  int y = kMargin;
  for (int i = top_; i < lines_->LineCount() && y < client.bottom; ++i) {
    for (const std::wstring& row : Rows(Wide(lines_->Line(i)), dc)) {
      int x = kMargin;
      for (const wchar_t c : row) {
        const int w = CharacterWidth(dc, c);
        if (const std::wstring name = PictureName(c); !name.empty()) {
          RECT box = {x + 1, y + 1, x + w - 1, y + line_height_ - 1};
          ::FrameRect(dc, &box, ::GetSysColorBrush(COLOR_WINDOWTEXT));
          const HGDIOBJ text_font = ::SelectObject(dc, small_font_);
          ::DrawTextW(dc, name.c_str(), static_cast<int>(name.size()), &box,
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
          ::SelectObject(dc, text_font);
        } else {
          ::TextOutW(dc, x, y, &c, 1);
        }
        x += w;
      }
      y += line_height_;
    }
  }
  ::SelectObject(dc, old);
}

LRESULT CALLBACK ReceiveBox::Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* box = static_cast<ReceiveBox*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(box));
    box->window_ = window;
  }
  auto* box = reinterpret_cast<ReceiveBox*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  return box != nullptr ? box->Handle(message, w, l) : ::DefWindowProcW(window, message, w, l);
}

LRESULT ReceiveBox::Handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      const HDC dc = ::BeginPaint(window_, &paint);
      Paint(dc);
      ::EndPaint(window_, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_VSCROLL: {
      SCROLLINFO info = {};
      info.cbSize = sizeof info;
      info.fMask = SIF_ALL;
      ::GetScrollInfo(window_, SB_VERT, &info);
      int top = top_;
      switch (LOWORD(w)) {
        case SB_LINEUP:
          --top;
          break;
        case SB_LINEDOWN:
          ++top;
          break;
        case SB_PAGEUP:
          top -= VisibleRows();
          break;
        case SB_PAGEDOWN:
          top += VisibleRows();
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          top = info.nTrackPos;
          break;
        case SB_TOP:
          top = 0;
          break;
        case SB_BOTTOM:
          top = info.nMax;
          break;
        default:
          return 0;
      }
      ScrollTo(top);
      return 0;
    }
    case WM_MOUSEWHEEL:
      ScrollTo(top_ - GET_WHEEL_DELTA_WPARAM(w) / WHEEL_DELTA * 3);
      return 0;
    case WM_LBUTTONDOWN:
      ::SetFocus(window_);
      return 0;
    case WM_SIZE:
      FitScrollBar();
      return 0;
  }
  return ::DefWindowProcW(window_, message, w, l);
}

}  // namespace pelorin::app::win32
