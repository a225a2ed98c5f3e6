#include "seams/line_view.h"

namespace pelorin::seams {

std::string VectorLineView::Line(int i) const {
  return Holds(i) ? lines_[static_cast<std::size_t>(i)] : std::string();
}

void VectorLineView::ReplaceLine(int i, const std::string& text) {
  if (Holds(i)) lines_[static_cast<std::size_t>(i)] = text;
}

}  // namespace pelorin::seams
