// The progress display of pelorin-cli's long commands, on standard error.
//
// A command's work goes in phases ("erase", "write", "verify", "read"), each
// counting its own pages and time. When standard error is a terminal, one
// bar is redrawn in place; otherwise each phase gets a line when it begins
// and a mark every kMarkPercent percent (or kMarkSeconds, whichever comes
// first), so a log shows that work goes on and how far it got. Each phase
// ends with one line of figures (pages, bytes, time, rate). Quiet: nothing.
// Standard output (the result texts) is never touched; the verbose steps
// (-v) are printed through Note, so they do not tear the bar.
#ifndef PELORIN_CLI_PROGRESS_H_
#define PELORIN_CLI_PROGRESS_H_

#include <chrono>
#include <string>

namespace pelorin::cli {

inline constexpr int kMarkPercent = 5;
inline constexpr double kMarkSeconds = 2;
inline constexpr int kPageBytes = 256;

// -q: no progress at all (the start value is false).
void SetProgressQuiet(bool quiet);

class Progress {
 public:
  Progress();
  ~Progress();  // ends the phase that is running
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Ends the running phase, then starts `phase` over `pages` pages of
  // `page_bytes` each (0 pages for a step without pages, such as the erase).
  void Begin(const std::string& phase, int pages, int page_bytes = kPageBytes);
  // Pages done in the running phase.
  void Step(int done);
  // The running phase's figures; nothing when none runs.
  void End();
  // Clears the bar before other output on the terminal (it is drawn again
  // at the next step).
  void Clear();

  const std::string& phase() const { return phase_; }
  int done() const { return done_; }
  int pages() const { return pages_; }

  // A line of its own on standard error, the bar kept below it.
  static void Note(const std::string& line);

 private:
  double Seconds() const;
  void Draw();

  bool terminal_;
  bool drawn_ = false;
  std::string phase_;  // empty: no phase runs
  int pages_ = 0;
  int page_bytes_ = kPageBytes;
  int done_ = 0;
  int marked_percent_ = 0;
  double marked_seconds_ = 0;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_PROGRESS_H_
