#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace pelorin::cli {

ProgressLine::ProgressLine() : enabled_(isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine() {
  Finish();
}

void ProgressLine::Position(int position) {
  if (!enabled_ || maximum_ <= 0) return;
  if (position == 0) {
    Finish();
    return;
  }
  constexpr int kWidth = 30;
  const int filled = position * kWidth / maximum_;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::fprintf(stderr, "\r[%s%s] %d/%d pages  %.1f s", std::string(filled, '#').c_str(),
               std::string(kWidth - filled, ' ').c_str(), position, maximum_, seconds);
  drawn_ = true;
}

void ProgressLine::Finish() {
  if (drawn_) std::fprintf(stderr, "\n");
  drawn_ = false;
}

}  // namespace pelorin::cli
