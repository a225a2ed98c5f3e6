#include "terminal/receive_lines.h"

#include <algorithm>

namespace pelorin::terminal {
namespace {

// Characters in UTF-8 text: every byte but the continuation bytes 10xxxxxx.
int CharacterCount(std::string_view text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Room a new line gets at once: a closed line of either view in UTF-8
// (44 characters of numbers; 26 characters of up to 3 bytes each).
constexpr std::size_t kLineBytes = 80;

}  // namespace

ReceiveLines::ReceiveLines(int most_lines) : most_lines_(std::max(most_lines, 1)) {}

void ReceiveLines::Empty() {
  lines_.assign(1, std::string());
  current_length_ = 0;
  dropped_ = 0;
  changed_ = false;
}

void ReceiveLines::Append(std::string_view text) {
  Append(text, CharacterCount(text));
}

void ReceiveLines::Append(std::string_view text, int length) {
  if (text.empty()) return;
  lines_.back().append(text);
  current_length_ += length;
  changed_ = true;
}

void ReceiveLines::StartLine() {
  lines_.emplace_back().reserve(kLineBytes);
  current_length_ = 0;
  changed_ = true;
  if (LineCount() <= most_lines_) return;
  lines_.pop_front();
  ++dropped_;
}

int ReceiveLines::TakeDropped() {
  const int dropped = dropped_;
  dropped_ = 0;
  changed_ = false;
  return dropped;
}

}  // namespace pelorin::terminal
