#include "tests/support/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <initializer_list>
#include <thread>

extern char** environ;

namespace pelorin::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::string& out_path,
                           const std::string& err_path, const std::string& dir, bool own_group) {
  std::vector<std::string> environment;
  // An item of `env` takes the place of this process's variable of its name.
  const auto named = [](const std::string& item, const std::string& other) {
    const std::size_t equals = item.find('=');
    return equals != std::string::npos && other.compare(0, equals + 1, item, 0, equals + 1) == 0;
  };
  for (char** item = environ; *item != nullptr; ++item) {
    const std::string inherited(*item);
    bool replaced = false;
    for (const std::string& own : env) replaced = replaced || named(own, inherited);
    if (!replaced) environment.push_back(inherited);
  }
  for (const std::string& item : env) environment.push_back(item);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& item : environment) envp.push_back(item.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The child starts with the default actions, whatever this process blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (own_group) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);
  if (posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

void ChildProcess::Signal(int signal_number) const {
  if (pid_ > 0) kill(pid_, signal_number);
}

void ChildProcess::SignalGroup(int signal_number) const {
  if (pid_ > 0) kill(-pid_, signal_number);
}

namespace {

// Whether `signal_number` is set in any of the masks of /proc/PID/status
// whose line starts with one of `fields`.
bool InStatusMask(pid_t pid, std::initializer_list<const char*> fields, int signal_number) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  bool set = false;
  for (std::string line; std::getline(status, line);) {
    for (const char* field : fields) {
      const std::string name = std::string(field) + ":";
      if (!line.starts_with(name)) continue;
      const unsigned long long mask = std::stoull(line.substr(name.size()), nullptr, 16);
      set = set || (mask >> (signal_number - 1) & 1) != 0;
    }
  }
  return set;
}

}  // namespace

bool ChildProcess::Catches(int signal_number) const {
  return InStatusMask(pid_, {"SigCgt"}, signal_number);
}

bool ChildProcess::Pending(int signal_number) const {
  return SignalPendingIn(pid_, signal_number);
}

bool SignalPendingIn(pid_t pid, int signal_number) {
  return InStatusMask(pid, {"ShdPnd", "SigPnd"}, signal_number);
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return -1;
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
}

bool WaitUntil(const std::function<bool()>& done, double timeout_ms) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli>(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace pelorin::testing
