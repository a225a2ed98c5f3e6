#include "tests/support/seam_recorders.h"

#include <utility>

#include "seams/error_box.h"

namespace pelorin::testing {

ErrorBoxRecorder::ErrorBoxRecorder() : texts_(std::make_shared<std::vector<std::string>>()) {
  auto texts = texts_;
  previous_ =
      seams::SetErrorBoxHandler([texts](const std::string& text) { texts->push_back(text); });
}

ErrorBoxRecorder::~ErrorBoxRecorder() {
  seams::SetErrorBoxHandler(std::move(previous_));
}

}  // namespace pelorin::testing
