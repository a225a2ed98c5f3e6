#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>

namespace pelorin::cli {
namespace {

bool quiet = false;
Progress* shown = nullptr;  // the display that Note keeps below its lines

constexpr int kBarWidth = 30;

}  // namespace

void SetProgressQuiet(bool value) {
  quiet = value;
}

// isatty answers nonzero for a terminal (msvcrt's 64 for a console), not 1.
Progress::Progress() : terminal_(isatty(STDERR_FILENO) != 0) {
  shown = this;
}

Progress::~Progress() {
  End();
  if (shown == this) shown = nullptr;
}

double Progress::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::Begin(const std::string& phase, int pages, int page_bytes) {
  End();
  phase_ = phase;
  pages_ = pages;
  page_bytes_ = page_bytes;
  done_ = 0;
  marked_percent_ = 0;
  marked_seconds_ = 0;
  start_ = std::chrono::steady_clock::now();
  if (quiet) return;
  if (terminal_) {
    Draw();
  } else if (pages > 0) {
    std::fprintf(stderr, "%s: %d pages\n", phase_.c_str(), pages);
  } else {
    std::fprintf(stderr, "%s\n", phase_.c_str());
  }
}

void Progress::Step(int done) {
  if (phase_.empty()) return;
  done_ = done;
  if (quiet) return;
  if (terminal_) {
    Draw();
    return;
  }
  const int percent = pages_ > 0 ? done_ * 100 / pages_ : 0;
  const double seconds = Seconds();
  if (done_ < pages_ &&
      (percent >= marked_percent_ + kMarkPercent || seconds >= marked_seconds_ + kMarkSeconds)) {
    std::fprintf(stderr, "%s: %d/%d pages, %d%%, %.1f s\n", phase_.c_str(), done_, pages_, percent,
                 seconds);
    marked_percent_ = percent;
    marked_seconds_ = seconds;
  }
}

void Progress::Draw() {
  if (pages_ == 0) {
    std::fprintf(stderr, "\r%s  %.1f s\033[K", phase_.c_str(), Seconds());
    drawn_ = true;
    return;
  }
  const int filled = pages_ > 0 ? done_ * kBarWidth / pages_ : 0;
  std::fprintf(stderr, "\r[%s%s] %s %d/%d pages  %.1f s\033[K", std::string(filled, '#').c_str(),
               std::string(kBarWidth - filled, ' ').c_str(), phase_.c_str(), done_, pages_,
               Seconds());
  drawn_ = true;
}

void Progress::Clear() {
  if (drawn_) std::fprintf(stderr, "\r\033[K");
  drawn_ = false;
}

void Progress::End() {
  if (phase_.empty()) return;
  const double seconds = Seconds();
  if (!quiet) {
    Clear();
    if (pages_ > 0) {
      const double bytes = static_cast<double>(done_) * page_bytes_;
      std::fprintf(stderr, "%s: %d of %d pages, %.0f bytes in %.1f s, %.1f KiB/s\n", phase_.c_str(),
                   done_, pages_, bytes, seconds, seconds > 0 ? bytes / 1024 / seconds : 0.0);
    } else {
      std::fprintf(stderr, "%s: %.1f s\n", phase_.c_str(), seconds);
    }
  }
  phase_.clear();
}

void Progress::Note(const std::string& line) {
  const bool redraw = shown != nullptr && shown->drawn_;
  if (shown != nullptr) shown->Clear();
  std::fprintf(stderr, "%s\n", line.c_str());
  if (redraw && !shown->phase_.empty()) shown->Draw();
}

}  // namespace pelorin::cli
