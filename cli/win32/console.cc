#include "cli/console.h"

#include <windows.h>

#include <cstdio>

namespace pelorin::cli {

struct Console::Saved {
  DWORD input_mode = 0;
  UINT output_code_page = 0;
};

Console::Console() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (::GetFileType(input) != FILE_TYPE_CHAR || !::GetConsoleMode(input, &mode)) return;
  saved_ = std::make_unique<Saved>(Saved{mode, ::GetConsoleOutputCP()});
  // Keys one by one: no line input, echo or Ctrl+C handling.
  keys_ = ::SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                             ENABLE_PROCESSED_INPUT)) != 0;
  if (!keys_) {
    saved_.reset();
    return;
  }
  ::SetConsoleOutputCP(CP_UTF8);  // the control pictures and the 8-bit set's characters
}

Console::~Console() {
  if (!saved_) return;
  ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), saved_->input_mode);
  ::SetConsoleOutputCP(saved_->output_code_page);
}

bool Console::Read(std::vector<std::uint8_t>& out, int wait_ms) {
  if (ended_) return false;
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD available = 0;
  switch (::GetFileType(input)) {
    case FILE_TYPE_CHAR:
      if (::WaitForSingleObject(input, static_cast<DWORD>(wait_ms)) != WAIT_OBJECT_0) return true;
      available = 256;
      break;
    case FILE_TYPE_PIPE:
      if (!::PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
        ended_ = true;  // the writer closed its end
        return false;
      }
      if (available == 0) {
        ::Sleep(static_cast<DWORD>(wait_ms));
        return true;
      }
      break;
    default:  // a file: read on to its end
      available = 256;
      break;
  }
  std::uint8_t bytes[256];
  DWORD n = 0;
  if (!::ReadFile(input, bytes, available < sizeof bytes ? available : sizeof bytes, &n, nullptr) ||
      n == 0) {
    ended_ = true;
    return false;
  }
  out.insert(out.end(), bytes, bytes + n);
  return true;
}

void Console::Write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace pelorin::cli
