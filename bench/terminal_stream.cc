// Streams bytes into the Terminal tab of a running window and reports what
// it costs and whether the poll keeps up.
//
//   pelorin-terminal-bench [--parts LIST] [--seconds S] [--step-seconds S]
//                          [--loaded-seconds S] [--load-cpus N] [--rss-minutes M]
//                          [--poll-ms N] [--rate M]
//
// The window runs in a child process (offscreen unless QT_QPA_PLATFORM says
// otherwise, e.g. QT_QPA_PLATFORM=xcb under Xvfb), on the Terminal tab, with
// a pseudo-terminal as COM3; this process plays the board on the other end
// and writes a steady stream of 34-byte status lines. Each run reports the
// window process's CPU share of one core from /proc/PID/stat (all its
// threads) and whether a purge happened (fewer bytes shown in MemoBinIn than
// were sent). The parts, in this order unless --parts names fewer
// (comma-separated):
//   base    11,520 bytes/s (115200 baud) for --seconds (30);
//   steps   rising multiples of that rate, each for --step-seconds (30),
//           until the first purge;
//   loaded  the base stream for --loaded-seconds (60) while `stress-ng --cpu
//           N` (--load-cpus, 4) keeps other cores busy, with the load average;
//   putty   PuTTY's serial mode on a second pseudo-terminal, fed the same
//           stream side by side with the window, at 1x and 5x for --seconds
//           each: both CPU shares and their ratio (needs DISPLAY);
//   rss     the base stream for --rss-minutes (10), the window's resident
//           and peak resident memory every 30 s.
// --poll-ms sets Timer1's interval in the child for comparison (the window's
// own is 100 ms); --rate M makes one run of --seconds at M times 11,520
// bytes/s and nothing else.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <QApplication>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTabBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/port_selection.h"
#include "app/qt/terminal_boxes.h"
#include "app/qt/window.h"
#include "terminal/receive_lines.h"
#include "terminal/terminal.h"
#include "tests/support/window_controls.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBaudBytesPerSecond = 11520;  // 115200 baud, 10 bits a byte
constexpr int kPort = 3;
constexpr int kTerminalTab = 3;
constexpr char kReady = 'r';
constexpr char kStop = 'q';
// After the stream ends, the window gets this long to show what is left.
constexpr auto kSettle = std::chrono::milliseconds(500);
// The board's output: a short status line, as a program prints it.
constexpr std::string_view kLine = "T=23.5 C, count 004711, all well\r\n";
constexpr auto kRssEvery = std::chrono::seconds(30);

struct Options {
  std::string parts = "base,steps,loaded,putty,rss";
  double seconds = 30;
  double step_seconds = 30;
  double loaded_seconds = 60;
  int load_cpus = 4;
  double rss_minutes = 10;
  int poll_ms = 0;  // 0: the window's own interval
  double rate = 0;  // a multiple of 11,520 bytes/s for a single run; 0: the parts
  bool Wants(const std::string& part) const {
    return ("," + parts + ",").find("," + part + ",") != std::string::npos;
  }
};

// MemoBinIn as the poll shows it, counting the numbers (one per byte) in the
// lines it is shown on the way.
class CountingView final : public pelorin::terminal::ReceiveView {
 public:
  explicit CountingView(pelorin::terminal::ReceiveView* shown) : shown_(shown) {}
  void Empty() override {
    counted_ = 0;
    last_blanks_ = 0;
    shown_->Empty();
  }
  void Show(const pelorin::terminal::ReceiveLines& lines, int dropped) override {
    // Lines before counted_ are counted whole, the one at counted_ in part.
    if (dropped <= counted_) {
      counted_ -= dropped;
      bytes_ -= last_blanks_;
    } else {
      counted_ = 0;  // more lines went in one tick than were counted: an undercount
    }
    for (int i = counted_; i < lines.LineCount(); ++i) bytes_ += Blanks(lines.Line(i));
    counted_ = lines.LastLine();
    last_blanks_ = Blanks(lines.CurrentLine());
    shown_->Show(lines, dropped);
  }
  std::uint64_t bytes() const { return bytes_; }

 private:
  static std::uint64_t Blanks(const std::string& line) {
    return static_cast<std::uint64_t>(std::count(line.begin(), line.end(), ' '));
  }
  pelorin::terminal::ReceiveView* shown_;
  int counted_ = 0;
  std::uint64_t last_blanks_ = 0;
  std::uint64_t bytes_ = 0;
};

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, std::size_t size, int wait_ms) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    pollfd watched{fd, POLLIN, 0};
    if (poll(&watched, 1, wait_ms) <= 0) return false;
    const ssize_t n = read(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The window: runs until the control pipe says stop, then answers with the
// number of bytes MemoBinIn was given.
int RunWindow(const std::string& device, int control, int answer, int poll_ms) {
  setenv(("PELORIN_COM" + std::to_string(kPort)).c_str(), device.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int argc = 1;
  char name[] = "pelorin-terminal-bench";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  pelorin::app::qt::Window form;
  const pelorin::testing::WindowControls ui(&form);
  CountingView numbers(ui.MemoBinIn);
  pelorin::terminal::BindTerminalBoxes({
      .MemoBinIn = &numbers,
      .EmptyMemoBinOut = [&ui] { ui.MemoBinOut->clear(); },
      .MemoTextIn = ui.MemoTextIn,
      .EmptyMemoTextOut = [&ui] { ui.MemoTextOut->clear(); },
  });
  if (poll_ms > 0) ui.Timer1->setInterval(poll_ms);
  form.show();
  pelorin::app::SelectedPort = kPort;
  ui.TabBar->setCurrentIndex(kTerminalTab);
  WriteAll(answer, &kReady, 1);

  QSocketNotifier stop(control, QSocketNotifier::Read);
  QObject::connect(&stop, &QSocketNotifier::activated, [&] {
    char c = 0;
    if (read(control, &c, 1) != 1 || c == kStop) {
      form.form().Timer1Timer();  // whatever is still waiting
      const std::uint64_t shown = numbers.bytes();
      WriteAll(answer, &shown, sizeof shown);
      application.quit();
    }
  });
  application.exec();
  pelorin::terminal::BindTerminalBoxes({});
  return 0;
}

// User and system time of a process and all its threads, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  if (text.empty()) return 0;
  // Fields after the command name, which is in parentheses and may hold blanks.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A field of /proc/PID/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
  }
  return -1;
}

std::string LoadAverage() {
  std::ifstream load("/proc/loadavg");
  std::string one, five;
  load >> one >> five;
  return one + " (1 min), " + five + " (5 min)";
}

// A program on the other end of a pseudo-terminal: the window, or another
// terminal program to compare with.
struct Peer {
  pid_t pid = -1;
  int board = -1;  // the master side this process writes to
  int slave = -1;
  std::string device;
  std::uint64_t sent = 0;
  std::string pending;
};

bool OpenPair(Peer& peer) {
  char device[PATH_MAX] = {};
  if (openpty(&peer.board, &peer.slave, device, nullptr, nullptr) != 0) return false;
  peer.device = device;
  fcntl(peer.board, F_SETFL, O_NONBLOCK);
  return true;
}

// Starts PuTTY's serial mode on the peer's device, the line set as the
// window sets it; it draws on DISPLAY.
bool StartPutty(Peer& peer) {
  std::fflush(stdout);
  peer.pid = fork();
  if (peer.pid < 0) return false;
  if (peer.pid == 0) {
    close(peer.board);
    execlp("putty", "putty", "-serial", peer.device.c_str(), "-sercfg", "115200,8,n,1,N",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // until its window is up
  int status = 0;
  return waitpid(peer.pid, &status, WNOHANG) == 0;
}

void Stop(Peer& peer) {
  if (peer.pid > 0) {
    kill(peer.pid, SIGTERM);
    int status = 0;
    waitpid(peer.pid, &status, 0);
  }
  close(peer.board);
  close(peer.slave);
}

// Writes what is due at `rate` since `start` to the peer.
void Feed(Peer& peer, double rate, Clock::time_point start, Clock::time_point now) {
  const double due = rate * std::chrono::duration<double>(now - start).count();
  while (static_cast<double>(peer.sent + peer.pending.size()) < due) peer.pending += kLine;
  const std::size_t owed =
      std::min(peer.pending.size(), static_cast<std::size_t>(due - static_cast<double>(peer.sent)));
  if (owed == 0) return;
  const ssize_t n = write(peer.board, peer.pending.data(), owed);
  if (n > 0) {
    peer.sent += static_cast<std::uint64_t>(n);
    peer.pending.erase(0, static_cast<std::size_t>(n));
  }
}

struct Run {
  double rate = 0;     // bytes per second asked for
  double written = 0;  // bytes per second the window's port took
  std::uint64_t sent = 0;
  std::uint64_t shown = 0;
  double cpu_share = 0;    // of one core, while streaming
  double other_cpu = -1;   // the same for the program compared with, if any
  long rss_kib = -1;       // the window's resident memory at the end
  long peak_rss_kib = -1;  // and its peak
  bool purged() const { return shown < sent; }
};

struct Extra {
  bool putty = false;
  bool rss_report = false;
};

std::optional<Run> Stream(double rate, double seconds, int poll_ms, Extra extra = {}) {
  Peer window;
  Peer other;
  if (!OpenPair(window)) return std::nullopt;
  int control[2], answer[2];
  if (pipe(control) != 0 || pipe(answer) != 0) return std::nullopt;
  std::fflush(stdout);  // a child must not print this process's pending output again
  window.pid = fork();
  if (window.pid < 0) return std::nullopt;
  if (window.pid == 0) {
    close(window.board);
    close(control[1]);
    close(answer[0]);
    _exit(RunWindow(window.device, control[0], answer[1], poll_ms));
  }
  close(control[0]);
  close(answer[1]);
  Run run;
  run.rate = rate;
  char ready = 0;
  const bool up = ReadAll(answer[0], &ready, 1, 20000) && ready == kReady;
  if (up && extra.putty && !(OpenPair(other) && StartPutty(other))) {
    std::fprintf(stderr, "putty did not come up (is DISPLAY set?)\n");
    extra.putty = false;
  }
  if (up) {
    const double cpu_start = CpuSeconds(window.pid);
    const double other_start = extra.putty ? CpuSeconds(other.pid) : 0;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Clock::time_point next_report = start + kRssEvery;
    for (Clock::time_point now = start; now < end; now = Clock::now()) {
      Feed(window, rate, start, now);
      if (extra.putty) Feed(other, rate, start, now);
      if (extra.rss_report && now >= next_report) {
        std::printf("  after %3.0f s: RSS %ld KiB, peak %ld KiB\n",
                    std::chrono::duration<double>(now - start).count(),
                    StatusKiB(window.pid, "VmRSS"), StatusKiB(window.pid, "VmHWM"));
        std::fflush(stdout);
        next_report += kRssEvery;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpu_share = (CpuSeconds(window.pid) - cpu_start) / elapsed;
    if (extra.putty) run.other_cpu = (CpuSeconds(other.pid) - other_start) / elapsed;
    run.sent = window.sent;
    run.written = static_cast<double>(window.sent) / elapsed;
    run.rss_kib = StatusKiB(window.pid, "VmRSS");
    run.peak_rss_kib = StatusKiB(window.pid, "VmHWM");
    std::this_thread::sleep_for(kSettle);
    WriteAll(control[1], &kStop, 1);
    ReadAll(answer[0], &run.shown, sizeof run.shown, 20000);
  } else {
    std::fprintf(stderr, "the window did not come up\n");
    kill(window.pid, SIGKILL);
  }
  if (extra.putty) Stop(other);
  close(control[1]);
  close(answer[0]);
  int status = 0;
  waitpid(window.pid, &status, 0);
  window.pid = -1;
  Stop(window);
  if (!up) return std::nullopt;
  return run;
}

void Report(const Run& run) {
  std::printf(
      "%6.2fx  %8.0f bytes/s asked, %8.0f taken; CPU %5.1f %% of a core; sent %llu, shown %llu: "
      "%s; RSS %ld KiB, peak %ld KiB\n",
      run.rate / kBaudBytesPerSecond, run.rate, run.written, 100 * run.cpu_share,
      static_cast<unsigned long long>(run.sent), static_cast<unsigned long long>(run.shown),
      run.purged() ? "PURGED" : "no purge", run.rss_kib, run.peak_rss_kib);
  if (run.other_cpu >= 0) {
    std::printf("         PuTTY side by side: CPU %5.1f %% of a core; Pelorin/PuTTY %.2f\n",
                100 * run.other_cpu, run.other_cpu > 0 ? run.cpu_share / run.other_cpu : 0.0);
  }
  std::fflush(stdout);
}

bool Steps(const Options& options) {
  std::printf("== steps of %.0f s\n", options.step_seconds);
  for (double multiple : {2, 3, 5, 7, 10, 15, 20, 30, 50, 100}) {
    const auto run = Stream(multiple * kBaudBytesPerSecond, options.step_seconds, options.poll_ms);
    if (!run) return false;
    Report(*run);
    if (run->purged()) {
      std::printf("first purge at %.0fx 11,520 bytes/s\n", multiple);
      return true;
    }
  }
  std::printf("no purge up to 100x 11,520 bytes/s\n");
  return true;
}

bool Loaded(const Options& options) {
  std::printf("== 1x for %.0f s with stress-ng --cpu %d\n", options.loaded_seconds,
              options.load_cpus);
  std::fflush(stdout);
  const pid_t stress = fork();
  if (stress == 0) {
    const std::string cpus = std::to_string(options.load_cpus);
    execlp("stress-ng", "stress-ng", "--cpu", cpus.c_str(), "--quiet", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));  // the load takes hold
  const auto run = Stream(kBaudBytesPerSecond, options.loaded_seconds, options.poll_ms);
  std::printf("load average at the end: %s\n", LoadAverage().c_str());
  kill(stress, SIGTERM);
  int status = 0;
  waitpid(stress, &status, 0);
  if (!run) return false;
  Report(*run);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (value != nullptr && flag == "--parts") {
      options.parts = value;
    } else if (value != nullptr && flag == "--seconds") {
      options.seconds = std::atof(value);
    } else if (value != nullptr && flag == "--step-seconds") {
      options.step_seconds = std::atof(value);
    } else if (value != nullptr && flag == "--loaded-seconds") {
      options.loaded_seconds = std::atof(value);
    } else if (value != nullptr && flag == "--load-cpus") {
      options.load_cpus = std::atoi(value);
    } else if (value != nullptr && flag == "--rss-minutes") {
      options.rss_minutes = std::atof(value);
    } else if (value != nullptr && flag == "--poll-ms") {
      options.poll_ms = std::atoi(value);
    } else if (value != nullptr && flag == "--rate") {
      options.rate = std::atof(value);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--parts LIST] [--seconds S] [--step-seconds S] [--loaded-seconds S]"
                   " [--load-cpus N] [--rss-minutes M] [--poll-ms N] [--rate M]\n",
                   argv[0]);
      return 2;
    }
  }
  std::printf(
      "Timer1 interval: %s; line \"%.*s\" (%zu bytes); load average %s\n",
      options.poll_ms > 0 ? (std::to_string(options.poll_ms) + " ms").c_str() : "the window's own",
      static_cast<int>(kLine.size() - 2), kLine.data(), kLine.size(), LoadAverage().c_str());
  if (options.rate > 0) {
    const auto run = Stream(options.rate * kBaudBytesPerSecond, options.seconds, options.poll_ms);
    if (!run) return 1;
    Report(*run);
    return 0;
  }
  if (options.Wants("base")) {
    std::printf("== 1x for %.0f s\n", options.seconds);
    const auto run = Stream(kBaudBytesPerSecond, options.seconds, options.poll_ms);
    if (!run) return 1;
    Report(*run);
  }
  if (options.Wants("steps") && !Steps(options)) return 1;
  if (options.Wants("loaded") && !Loaded(options)) return 1;
  if (options.Wants("putty")) {
    for (double multiple : {1, 5}) {
      std::printf("== %.0fx for %.0f s, PuTTY side by side\n", multiple, options.seconds);
      const auto run =
          Stream(multiple * kBaudBytesPerSecond, options.seconds, options.poll_ms, {.putty = true});
      if (!run) return 1;
      Report(*run);
    }
  }
  if (options.Wants("rss") && options.rss_minutes > 0) {
    std::printf("== 1x for %.0f min, memory\n", options.rss_minutes);
    const auto run = Stream(kBaudBytesPerSecond, 60 * options.rss_minutes, options.poll_ms,
                            {.rss_report = true});
    if (!run) return 1;
    Report(*run);
  }
  return 0;
}
