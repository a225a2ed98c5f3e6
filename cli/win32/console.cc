#include "cli/console.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pelorin::cli {

// A pipe or a file is read by a thread of its own, blocked in ReadFile
// (a pipe from a Unix program under Wine cannot be peeked at); the state is
// shared, so that the thread may outlive the Console at the program's end.
struct PipeInput {
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<std::uint8_t> bytes;
  bool ended = false;
};

std::shared_ptr<PipeInput> StartPipeReader(HANDLE input) {
  auto state = std::make_shared<PipeInput>();
  std::thread([state, input] {
    std::uint8_t bytes[256];
    for (;;) {
      DWORD n = 0;
      const bool read = ::ReadFile(input, bytes, sizeof bytes, &n, nullptr) && n > 0;
      const std::lock_guard<std::mutex> hold(state->lock);
      if (!read) {
        state->ended = true;
        state->arrived.notify_all();
        return;
      }
      state->bytes.insert(state->bytes.end(), bytes, bytes + n);
      state->arrived.notify_all();
    }
  }).detach();
  return state;
}

struct Console::Saved {
  DWORD input_mode = 0;
  UINT output_code_page = 0;
  std::shared_ptr<PipeInput> pipe;  // when standard input is no console
};

Console::Console() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (::GetFileType(input) != FILE_TYPE_CHAR || !::GetConsoleMode(input, &mode)) {
    saved_ = std::make_unique<Saved>();
    saved_->pipe = StartPipeReader(input);
    return;
  }
  saved_ = std::make_unique<Saved>(Saved{mode, ::GetConsoleOutputCP(), nullptr});
  // Keys one by one: no line input, echo or Ctrl+C handling.
  keys_ = ::SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                             ENABLE_PROCESSED_INPUT)) != 0;
  if (!keys_) {
    saved_->pipe = StartPipeReader(input);
    return;
  }
  ::SetConsoleOutputCP(CP_UTF8);  // the control pictures and the 8-bit set's characters
}

Console::~Console() {
  if (!keys_) return;
  ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), saved_->input_mode);
  ::SetConsoleOutputCP(saved_->output_code_page);
}

bool Console::Read(std::vector<std::uint8_t>& out, int wait_ms) {
  if (ended_) return false;
  if (const std::shared_ptr<PipeInput> pipe = saved_->pipe) {
    std::unique_lock<std::mutex> hold(pipe->lock);
    pipe->arrived.wait_for(hold, std::chrono::milliseconds(wait_ms),
                           [&] { return !pipe->bytes.empty() || pipe->ended; });
    out.insert(out.end(), pipe->bytes.begin(), pipe->bytes.end());
    pipe->bytes.clear();
    if (pipe->ended && out.empty()) ended_ = true;
    return !ended_;
  }
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (::WaitForSingleObject(input, static_cast<DWORD>(wait_ms)) != WAIT_OBJECT_0) return true;
  std::uint8_t bytes[256];
  DWORD n = 0;
  if (!::ReadFile(input, bytes, sizeof bytes, &n, nullptr) || n == 0) {
    ended_ = true;
    return false;
  }
  out.insert(out.end(), bytes, bytes + n);
  return true;
}

}  // namespace pelorin::cli
