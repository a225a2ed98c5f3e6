// The progress display of pelorin-cli's long commands, on standard error.
//
// One ProgressLine per command run: a bar redrawn in place when standard
// error is a terminal, nothing otherwise. Standard output (the result texts)
// is never touched.
#ifndef PELORIN_CLI_PROGRESS_H_
#define PELORIN_CLI_PROGRESS_H_

#include <chrono>

namespace pelorin::cli {

class ProgressLine {
 public:
  ProgressLine();
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Maximum(int maximum) { maximum_ = maximum; }
  // Pages done; 0 ends the bar.
  void Position(int position);
  // Ends the bar's line, if one was drawn.
  void Finish();

 private:
  bool enabled_;
  bool drawn_ = false;
  int maximum_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_PROGRESS_H_
