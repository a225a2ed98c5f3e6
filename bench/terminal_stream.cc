// Streams bytes into the Terminal tab of a running window and reports what
// it costs and whether the poll keeps up.
//
//   pelorin-terminal-bench [--seconds S] [--search-seconds S] [--poll-ms N] [--rate M]
//
// The window runs in a child process (offscreen unless QT_QPA_PLATFORM says
// otherwise, e.g. QT_QPA_PLATFORM=xcb under xvfb-run), on the Terminal tab,
// with a pseudo-terminal as COM3; this process plays the board on the other
// end and writes bytes at a steady rate, a line of text at a time. First
// 11,520 bytes/s (115200 baud) for --seconds (30): the window process's CPU
// share from /proc/PID/stat and whether a purge happened (fewer bytes shown
// in MemoBinIn than were sent). Then --search-seconds (5) runs at rising
// multiples of that rate until the first purge; when 1x already purges, at
// falling ones until the first run without. --poll-ms sets Timer1's interval
// in the child for comparison (the window's own is 100 ms); --rate M makes
// one run of --seconds at M times 11,520 bytes/s and nothing else.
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
#include "app/terminal_boxes.h"
#include "app/tform1.h"
#include "terminal/receive_lines.h"
#include "terminal/terminal.h"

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

struct Options {
  double seconds = 30;
  double search_seconds = 5;
  int poll_ms = 0;  // 0: the window's own interval
  double rate = 0;  // a multiple of 11,520 bytes/s for a single run; 0: the whole benchmark
};

// MemoBinIn as the poll edits it, counting the numbers (one per byte) it is
// given on the way.
class CountingView final : public pelorin::terminal::ReceiveView {
 public:
  explicit CountingView(pelorin::terminal::ReceiveView* shown) : shown_(shown) {}
  void Empty() override {
    last_line_.clear();
    shown_->Empty();
  }
  void Apply(const pelorin::terminal::ReceiveEdit& edit) override {
    bytes_ -= Blanks(last_line_);
    for (const std::string& line : edit.lines) bytes_ += Blanks(line);
    last_line_ = edit.lines.back();
    shown_->Apply(edit);
  }
  std::uint64_t bytes() const { return bytes_; }

 private:
  static std::uint64_t Blanks(const std::string& line) {
    std::uint64_t count = 0;
    for (char c : line) count += c == ' ';
    return count;
  }
  pelorin::terminal::ReceiveView* shown_;
  std::string last_line_;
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
  pelorin::app::TForm1 form;
  CountingView numbers(new pelorin::app::ReceiveBox(form.MemoBinIn));
  pelorin::terminal::BindTerminalBoxes({
      .MemoBinIn = &numbers,
      .EmptyMemoBinOut = [&form] { form.MemoBinOut->clear(); },
      .MemoTextIn = new pelorin::app::ReceiveBox(form.MemoTextIn),
      .EmptyMemoTextOut = [&form] { form.MemoTextOut->clear(); },
  });
  if (poll_ms > 0) form.Timer1->setInterval(poll_ms);
  form.show();
  pelorin::app::SelectedPort = kPort;
  form.TabBar->setCurrentIndex(kTerminalTab);
  WriteAll(answer, &kReady, 1);

  QSocketNotifier stop(control, QSocketNotifier::Read);
  QObject::connect(&stop, &QSocketNotifier::activated, [&] {
    char c = 0;
    if (read(control, &c, 1) != 1 || c == kStop) {
      form.Timer1Timer();  // whatever is still waiting
      const std::uint64_t shown = numbers.bytes();
      WriteAll(answer, &shown, sizeof shown);
      application.quit();
    }
  });
  application.exec();
  pelorin::terminal::BindTerminalBoxes({});
  return 0;
}

// User and system time of a process, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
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

struct Run {
  double rate = 0;     // bytes per second asked for
  double written = 0;  // bytes per second the window's port took
  std::uint64_t sent = 0;
  std::uint64_t shown = 0;
  double cpu_share = 0;  // of one core, while streaming
  bool purged() const { return shown < sent; }
};

std::optional<Run> Stream(double rate, double seconds, int poll_ms) {
  int board = -1, slave = -1;
  char device[PATH_MAX] = {};
  if (openpty(&board, &slave, device, nullptr, nullptr) != 0) return std::nullopt;
  int control[2], answer[2];
  if (pipe(control) != 0 || pipe(answer) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    close(board);
    close(control[1]);
    close(answer[0]);
    _exit(RunWindow(device, control[0], answer[1], poll_ms));
  }
  close(control[0]);
  close(answer[1]);
  Run run;
  run.rate = rate;
  char ready = 0;
  if (ReadAll(answer[0], &ready, 1, 20000) && ready == kReady) {
    fcntl(board, F_SETFL, O_NONBLOCK);
    const double cpu_start = CpuSeconds(child);
    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::string pending;
    for (Clock::time_point now = start; now < end; now = Clock::now()) {
      const double due = rate * std::chrono::duration<double>(now - start).count();
      while (static_cast<double>(run.sent + pending.size()) < due) pending += kLine;
      const std::size_t owed =
          std::min(pending.size(), static_cast<std::size_t>(due - static_cast<double>(run.sent)));
      if (owed > 0) {
        const ssize_t n = write(board, pending.data(), owed);
        if (n > 0) {
          run.sent += static_cast<std::uint64_t>(n);
          pending.erase(0, static_cast<std::size_t>(n));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpu_share = (CpuSeconds(child) - cpu_start) / elapsed;
    run.written = static_cast<double>(run.sent) / elapsed;
    std::this_thread::sleep_for(kSettle);
    WriteAll(control[1], &kStop, 1);
    ReadAll(answer[0], &run.shown, sizeof run.shown, 20000);
  } else {
    std::fprintf(stderr, "the window did not come up\n");
    kill(child, SIGKILL);
  }
  close(control[1]);
  close(answer[0]);
  int status = 0;
  waitpid(child, &status, 0);
  close(board);
  close(slave);
  if (ready != kReady) return std::nullopt;
  return run;
}

void Report(const Run& run) {
  std::printf(
      "%6.2fx  %8.0f bytes/s asked, %8.0f taken; CPU %5.1f %% of a core; sent %llu, shown %llu: "
      "%s\n",
      run.rate / kBaudBytesPerSecond, run.rate, run.written, 100 * run.cpu_share,
      static_cast<unsigned long long>(run.sent), static_cast<unsigned long long>(run.shown),
      run.purged() ? "PURGED" : "no purge");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (value != nullptr && flag == "--seconds") {
      options.seconds = std::atof(value);
    } else if (value != nullptr && flag == "--search-seconds") {
      options.search_seconds = std::atof(value);
    } else if (value != nullptr && flag == "--poll-ms") {
      options.poll_ms = std::atoi(value);
    } else if (value != nullptr && flag == "--rate") {
      options.rate = std::atof(value);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--seconds S] [--search-seconds S] [--poll-ms N] [--rate M]\n",
                   argv[0]);
      return 2;
    }
  }
  std::printf(
      "Timer1 interval: %s; line \"%.*s\" (%zu bytes)\n",
      options.poll_ms > 0 ? (std::to_string(options.poll_ms) + " ms").c_str() : "the window's own",
      static_cast<int>(kLine.size() - 2), kLine.data(), kLine.size());
  const double first = options.rate > 0 ? options.rate : 1;
  const auto base = Stream(first * kBaudBytesPerSecond, options.seconds, options.poll_ms);
  if (!base) return 1;
  Report(*base);
  if (options.rate > 0) return 0;

  const std::vector<double> rising = {2, 3, 5, 7, 10, 15, 20, 30, 50, 100};
  const std::vector<double> falling = {0.75, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1};
  const bool up = !base->purged();
  for (double multiple : up ? rising : falling) {
    const auto run =
        Stream(multiple * kBaudBytesPerSecond, options.search_seconds, options.poll_ms);
    if (!run) return 1;
    Report(*run);
    if (run->purged() == up) {
      std::printf("%s at %.2fx 11,520 bytes/s\n", up ? "first purge" : "first run without purge",
                  multiple);
      return 0;
    }
  }
  std::printf("no change of outcome in the rates tried\n");
  return 0;
}
