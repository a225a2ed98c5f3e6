// A FIFO that a child process writes its output to and that nobody reads
// until told: once its one page is full the child waits in its next write,
// at a point of its own choosing (between two adapter bursts, for
// `pelorin-cli -v`, which writes a line after each), whatever the
// machine's pace. A child held so holds what it holds (the adapter's claim)
// without being stopped in the middle of a call (SIGSTOP could stop it
// inside one of the USB bus's ioctls, which the bus then waits for).
#ifndef PELORIN_TESTS_SUPPORT_FULL_PIPE_H_
#define PELORIN_TESTS_SUPPORT_FULL_PIPE_H_

#include <string>
#include <thread>

namespace pelorin::testing {

class FullPipe {
 public:
  // Makes the FIFO at `path` and opens its reading end.
  explicit FullPipe(const std::string& path);
  // Reads what is left and closes it.
  ~FullPipe();
  FullPipe(const FullPipe&) = delete;
  FullPipe& operator=(const FullPipe&) = delete;

  const std::string& path() const { return path_; }
  // Polls until the pipe holds nearly its page (the writer is about to
  // wait), for up to `timeout_ms`.
  bool WaitUntilFull(double timeout_ms);
  // From now on everything written is read (and kept), so the writer goes on.
  void Drain();
  // What was read, once the writer has closed its end (after Drain).
  std::string Finish();

 private:
  std::string path_;
  int fd_ = -1;
  std::thread reader_;
  std::string read_;
};

}  // namespace pelorin::testing

#endif  // PELORIN_TESTS_SUPPORT_FULL_PIPE_H_
