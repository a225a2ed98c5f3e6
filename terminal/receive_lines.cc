#include "terminal/receive_lines.h"

#include <algorithm>
#include <iterator>

namespace pelorin::terminal {
namespace {

// Characters in UTF-8 text: every byte but the continuation bytes 10xxxxxx.
int CharacterCount(std::string_view text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

ReceiveLines::ReceiveLines(int most_lines) : most_lines_(std::max(most_lines, 1)) {}

void ReceiveLines::Empty() {
  shown_ = 1;
  dropped_ = 0;
  tail_.assign(1, std::string());
  current_length_ = 0;
  changed_ = false;
}

void ReceiveLines::Append(std::string_view text) {
  if (text.empty()) return;
  tail_.back().append(text);
  current_length_ += CharacterCount(text);
  changed_ = true;
}

void ReceiveLines::StartLine() {
  tail_.emplace_back();
  current_length_ = 0;
  changed_ = true;
  if (LineCount() <= most_lines_) return;
  // The oldest line goes: one the view holds, as long as there is one before
  // its last line; else the oldest of the lines not yet shown.
  if (dropped_ < shown_ - 1) {
    ++dropped_;
  } else {
    tail_.pop_front();
  }
}

ReceiveEdit ReceiveLines::TakeEdit() {
  ReceiveEdit edit;
  edit.dropped = dropped_;
  shown_ = LineCount();
  dropped_ = 0;
  std::string current = tail_.back();
  edit.lines.assign(std::make_move_iterator(tail_.begin()), std::make_move_iterator(tail_.end()));
  tail_.assign(1, std::move(current));
  changed_ = false;
  return edit;
}

}  // namespace pelorin::terminal
