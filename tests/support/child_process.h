// A program run as a child process, its standard output and error in files,
// for tests that signal it while it runs.
#ifndef PELORIN_TESTS_SUPPORT_CHILD_PROCESS_H_
#define PELORIN_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace pelorin::testing {

class ChildProcess {
 public:
  // Starts `argv` (argv[0] a path) with this process's environment plus the
  // "NAME=value" items of `env`, in `dir` when not empty; with `own_group`
  // as the leader of a process group of its own, as a shell starts a job.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& out_path, const std::string& err_path,
               const std::string& dir = "", bool own_group = false);
  // Kills a child that is still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Signal(int signal_number) const;
  // To its whole process group (the child started with `own_group`).
  void SignalGroup(int signal_number) const;
  // Whether the child has a handler for `signal_number` (/proc's SigCgt),
  // and whether a signal sent to it waits to be delivered (ShdPnd, SigPnd).
  bool Catches(int signal_number) const;
  bool Pending(int signal_number) const;
  // Waits for the child's end: its exit status, or -signal when a signal
  // ended it.
  int Wait();

 private:
  pid_t pid_ = -1;
};

// Whether a signal sent to process `pid` waits to be delivered (a stopped
// process's, say), as ChildProcess::Pending.
bool SignalPendingIn(pid_t pid, int signal_number);

// Polls `done` every millisecond until it is true or `timeout_ms` passed.
bool WaitUntil(const std::function<bool()>& done, double timeout_ms);

}  // namespace pelorin::testing

#endif  // PELORIN_TESTS_SUPPORT_CHILD_PROCESS_H_
