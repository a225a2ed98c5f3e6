#include "image/text_lines.h"

namespace pelorin::image {

TextLines::TextLines(std::string_view text) : text_(text.substr(0, text.find(kEndOfFileChar))) {}

std::string_view TextLines::Next() {
  ++number_;
  if (position_ >= text_.size()) {
    past_end_ = true;
    return {};
  }
  std::size_t end = position_;
  while (end < text_.size() && text_[end] != '\r' && text_[end] != '\n') ++end;
  if (end == text_.size()) {
    std::string_view line = text_.substr(position_);
    position_ = text_.size();
    return line;
  }
  std::string_view line = text_.substr(position_, end - position_);
  position_ = end + 1;
  if (text_[end] == '\r' && position_ < text_.size() && text_[position_] == '\n') ++position_;
  return line;
}

}  // namespace pelorin::image
