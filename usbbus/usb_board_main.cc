// pelorin-usb-board DIR[,option...] -- COMMAND [ARG...]
//
// Runs COMMAND with the virtual board in DIR on a virtual USB bus: the
// board's FT232R is at /dev/bus/usb/001/002 for any program that uses libusb
// (libftdi, the tool's real backend), through umockdev's preload. COMMAND
// runs with PELORIN_BOARD unset, so the tool takes its real adapter path,
// and finds the board's serial port as on a desk: /dev/ttyUSB0, the tty of
// the board's adapter in the test bed's sysfs.
// Exits with COMMAND's status (128 + the signal that ended it), or 2 for a
// usage error or a board that cannot be set up. --help and --version print
// and exit with 0.
//
// COMMAND runs as a job of its own (its own process group, given the
// terminal when this program has it), so that a signal reaches it once: the
// first SIGINT, SIGTERM or SIGHUP that reaches this program is passed on to
// COMMAND's group, and the bus is served on until COMMAND has ended, so that
// its release reaches the board; a second one is passed on too and ends
// this program at once. Ctrl+C and Ctrl+Z at the terminal reach COMMAND
// directly; when COMMAND stops, this program stops too, and carries on with
// it (SIGCONT, the terminal given back) when the shell continues the job.
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>

#include "sim/virtual_board.h"
#include "usb/adapter_claim.h"
#include "usbbus/usbfs_server.h"

namespace {

constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: pelorin-usb-board DIR[,option...] -- COMMAND [ARG...]\n"
    "  runs COMMAND with the virtual board in DIR as an FT232R on a virtual USB bus\n"
    "  bus options: unplugged, unplug-after=N, unplug-after-bytes=N, busy, no-permission,\n"
    "    no-disconnect-claim, claim-linger=MS, async-samples, short-read=N,\n"
    "    latency-floor=MS, second-adapter=SERIAL\n"
    "  board options: fast, factory, no-target, garble-echo=0xXX, corrupt-page=0xWWWW,\n"
    "    slow-page=0xWWWW, stuck-page=0xWWWW, slow-eeprom=0xAAA, stuck-eeprom=0xAAA,\n"
    "    slow-fuse=NAME, stuck-fuse=NAME, states-per-baud=N, other-chip, stuck-lock,\n"
    "    unplug-at=NAME\n"
    "  a relative DIR is taken from the working directory\n"
    "pelorin-usb-board --help prints this, --version the version\n";

int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

constexpr int kPassedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handlers write the number of each signal here; the main loop reads it.
int g_signal_pipe[2] = {-1, -1};

void OnSignal(int signal_number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal_number);
  if (write(g_signal_pipe[1], &byte, 1) < 0) {
    // A full pipe holds enough already.
  }
  errno = saved;
}

// Gives the terminal `tty` to process group `group`, as a shell does for
// its foreground job (a background caller would be stopped by SIGTTOU).
void GiveTerminal(int tty, pid_t group) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetpgrp(tty, group);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

struct Job {
  GMainLoop* loop = nullptr;
  pid_t pid = -1;
  int tty = -1;  // the terminal COMMAND was given, or -1
  int status = 0;
  int signals = 0;   // SIGINT, SIGTERM and SIGHUP passed on so far
  int ended_by = 0;  // the second of them, which ends this program at once
};

// COMMAND stopped (Ctrl+Z): stop with it, and take it along on SIGCONT.
void FollowStop(Job* job) {
  GiveTerminal(job->tty, getpgrp());
  raise(SIGSTOP);
  GiveTerminal(job->tty, job->pid);
  kill(-job->pid, SIGCONT);
}

gboolean OnSignalPipe(gint fd, GIOCondition, gpointer data) {
  auto* job = static_cast<Job*>(data);
  unsigned char signals[64];
  const ssize_t n = read(fd, signals, sizeof signals);
  for (ssize_t i = 0; i < n; ++i) {
    if (signals[i] != SIGCHLD) {
      kill(-job->pid, signals[i]);
      if (++job->signals > 1) {
        job->ended_by = signals[i];
        g_main_loop_quit(job->loop);
        return G_SOURCE_REMOVE;
      }
      continue;
    }
    int status = 0;
    const pid_t pid = waitpid(job->pid, &status, WNOHANG | WUNTRACED);
    if (pid != job->pid) continue;
    if (WIFSTOPPED(status)) {
      if (job->tty >= 0) FollowStop(job);
      continue;
    }
    job->status = status;
    g_main_loop_quit(job->loop);
  }
  return G_SOURCE_CONTINUE;
}

// This program's environment for COMMAND: LD_PRELOAD leading to the bus,
// the bus's folder of claims, PELORIN_BOARD taken out (COMMAND takes the
// real adapter path).
std::vector<std::string> CommandEnvironment(const std::string& preload,
                                            const std::string& lock_dir) {
  const std::string lock = std::string(pelorin::usb::kLockDirVariable) + "=";
  std::vector<std::string> items = {"LD_PRELOAD=" + preload, lock + lock_dir};
  for (char** item = environ; *item != nullptr; ++item) {
    const std::string_view text = *item;
    if (text.starts_with("LD_PRELOAD=") || text.starts_with("PELORIN_BOARD=") ||
        text.starts_with(lock)) {
      continue;
    }
    items.emplace_back(text);
  }
  return items;
}

// Where `name` is run from: itself when it holds a slash, else the first
// executable file of that name in the PATH of `environment` (as execvp
// searches); `name` itself when none is, so that execve says why.
std::string ProgramPath(const char* name, const std::vector<std::string>& environment) {
  if (std::strchr(name, '/') != nullptr) return name;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const std::string& item : environment) {
    if (item.starts_with("PATH=")) path = item.substr(5);
  }
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string folder = end > start ? path.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + name;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return name;
}

// write(2) until all of `data` is out or it fails; safe in a forked child.
void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// What the command line lacks for DIR[,option...] -- COMMAND [ARG...], in
// one phrase; empty when it has it all.
std::string WhatIsMissing(int argc, char** argv) {
  const bool dir = argc >= 2 && std::strcmp(argv[1], "--") != 0;
  const int dashes = dir ? 2 : 1;
  if (argc <= 1) return "no board directory and no command (DIR -- COMMAND)";
  if (!dir) return "no board directory before --";
  if (argc == dashes)
    return "no command: give it after -- (" + std::string(argv[1]) + " -- COMMAND)";
  if (std::strcmp(argv[dashes], "--") != 0) {
    return "\"" + std::string(argv[dashes]) + "\" where -- should be: the command follows -- (" +
           argv[1] + " -- " + argv[dashes] + ")";
  }
  if (argc == dashes + 1) return "no command after --";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("pelorin-usb-board %s\n", PELORIN_VERSION);
    return 0;
  }
  if (const std::string missing = WhatIsMissing(argc, argv); !missing.empty()) {
    std::fprintf(stderr, "pelorin-usb-board: %s\n%s", missing.c_str(), kUsage);
    return kExitUsage;
  }
  namespace sim = pelorin::sim;
  namespace usbbus = pelorin::usbbus;
  std::string error;
  usbbus::UsbBusOptions bus;
  const std::optional<std::string> board_text = usbbus::TakeUsbBusOptions(argv[1], &bus, &error);
  std::optional<sim::BoardOptions> options;
  if (board_text) options = sim::ParseBoardOptions(*board_text, &error);
  std::unique_ptr<sim::VirtualBoard> board;
  if (options) board = sim::VirtualBoard::Make(*options, &error);
  std::unique_ptr<usbbus::UsbfsServer> server;
  if (board) server = usbbus::UsbfsServer::Make(board.get(), bus, &error);
  if (!server) {
    std::fprintf(stderr, "pelorin-usb-board: %s\n", error.c_str());
    // An option that is neither the bus's nor the board's: both lists.
    if (board_text && !options) std::fputs(std::strchr(kUsage, '\n') + 1, stderr);
    return kExitUsage;
  }

  const std::string preload = usbbus::UsbfsServer::PreloadEnvironment();
  // The terminal, when this program is its foreground job, goes to COMMAND.
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0 && tcgetpgrp(tty) != getpgrp()) {
    close(tty);
    tty = -1;
  }
  if (!g_unix_open_pipe(g_signal_pipe, FD_CLOEXEC, nullptr)) {
    std::perror("pelorin-usb-board: pipe");
    return kExitUsage;
  }
  fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK);
  // Held back until COMMAND is on its way; its own start has the mask as
  // this program had it.
  sigset_t held, old_mask;
  sigemptyset(&held);
  for (int s : kPassedSignals) sigaddset(&held, s);
  sigaddset(&held, SIGCHLD);
  sigprocmask(SIG_BLOCK, &held, &old_mask);
  // SIGCHLD for stops too, to follow Ctrl+Z.
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  struct sigaction old_actions[std::size(kPassedSignals)];
  for (std::size_t i = 0; i < std::size(kPassedSignals); ++i) {
    sigaction(kPassedSignals[i], &action, &old_actions[i]);
  }
  sigaction(SIGCHLD, &action, nullptr);

  // Everything COMMAND gets is made here, before the fork: the child of a
  // process with threads running calls only what is safe there.
  const std::vector<std::string> environment = CommandEnvironment(preload, server->LockDir());
  std::vector<char*> envp;
  for (const std::string& item : environment) envp.push_back(const_cast<char*>(item.c_str()));
  envp.push_back(nullptr);
  const std::string program = ProgramPath(argv[3], environment);
  const std::string failed = std::string("pelorin-usb-board: ") + argv[3] + ": ";
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("pelorin-usb-board: fork");
    return kExitUsage;
  }
  if (pid == 0) {
    setpgid(0, 0);
    if (tty >= 0) GiveTerminal(tty, getpid());
    // COMMAND's signals as they were here (ignored ones stay ignored), and
    // SIGPIPE at its default whatever this program's was.
    for (std::size_t i = 0; i < std::size(kPassedSignals); ++i) {
      sigaction(kPassedSignals[i], &old_actions[i], nullptr);
    }
    signal(SIGCHLD, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    execve(program.c_str(), argv + 3, envp.data());
    const char* why = strerrordesc_np(errno);
    WriteAll(STDERR_FILENO, failed.data(), failed.size());
    WriteAll(STDERR_FILENO, why, std::strlen(why));
    WriteAll(STDERR_FILENO, "\n", 1);
    _exit(127);
  }
  setpgid(pid, pid);  // as the child does, whichever comes first
  if (tty >= 0) GiveTerminal(tty, pid);
  Job job;
  job.loop = g_main_loop_new(nullptr, FALSE);
  job.pid = pid;
  job.tty = tty;
  g_unix_fd_add(g_signal_pipe[0], G_IO_IN, OnSignalPipe, &job);
  // Signals that came meanwhile (a COMMAND that has already ended too) were
  // held, and are handled now.
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  g_main_loop_run(job.loop);
  g_main_loop_unref(job.loop);
  if (tty >= 0) GiveTerminal(tty, getpgrp());
  return job.ended_by != 0 ? 128 + job.ended_by : ExitCode(job.status);
}
