// UTF-8 text and the wide text of the Win32 calls, one into the other.
#ifndef PELORIN_APP_WIN32_WIDE_TEXT_H_
#define PELORIN_APP_WIN32_WIDE_TEXT_H_

#include <windows.h>

#include <string>
#include <string_view>

namespace pelorin::app::win32 {

inline std::wstring Wide(std::string_view text) {
  // The conversion call rejects a length of zero, so empty text is answered here.
  if (text.empty()) return {};
  // This first call has no buffer and measures; the second one converts. The explicit length means
  // no terminating null is counted, and nulls inside the text are kept.
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

inline std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  // Measured in bytes, which can exceed the wide length: the single unit U+00FC needs n = 2.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                        nullptr, nullptr);
  return text;
}

}  // namespace pelorin::app::win32

#endif  // PELORIN_APP_WIN32_WIDE_TEXT_H_
