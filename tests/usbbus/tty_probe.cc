// A terminal program of the tests' own for the bus's serial port: it makes
// each terminal call through ioctl() itself, as terminal programs do (which
// umockdev's preload intercepts, unlike the C library's tcgetattr), and
// prints what each gives, one line per call; then, once the echo program has
// greeted (it takes bytes only once it runs, which on a loaded machine may
// be some seconds after the bus came up), it sends "Az" and prints whether
// "B{", the program's answer, came back. Each wait gives up after a minute.
// Usage: tty_probe DEVICE.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int g_fd = -1;

bool Call(const char* name, unsigned long request, void* arg) {
  if (ioctl(g_fd, request, arg) == 0) return true;
  std::printf("%s: %s\n", name, std::strerror(errno));
  return false;
}

void PrintRate(const char* name) {
  termios2 line{};
  if (Call(name, TCGETS2, &line)) std::printf("%s %u\n", name, line.c_ospeed);
}

void PrintLines(const char* name) {
  int lines = 0;
  if (Call(name, TIOCMGET, &lines)) {
    std::printf("%s%s%s%s%s%s\n", name, (lines & TIOCM_DTR) ? " DTR" : "",
                (lines & TIOCM_RTS) ? " RTS" : "", (lines & TIOCM_CTS) ? " CTS" : "",
                (lines & TIOCM_DSR) ? " DSR" : "", (lines & TIOCM_CAR) ? " CD" : "");
  }
}

// What the port gives until it holds `text`, or a minute has gone by.
std::string ReadUntil(const std::string& text) {
  std::string heard;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (heard.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p = {g_fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    int n = 0;
    if (!Call("FIONREAD", FIONREAD, &n) || n <= 0) continue;
    char bytes[256];
    const ssize_t got = read(g_fd, bytes, sizeof bytes);
    if (got > 0) heard.append(bytes, static_cast<std::size_t>(got));
  }
  return heard;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  g_fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (g_fd < 0) {
    std::printf("open: %s\n", std::strerror(errno));
    return 1;
  }
  // Raw 8N1 at 9600 through termios (TCSETS), then any rate through termios2.
  termios line{};
  if (Call("TCGETS", TCGETS, &line)) {
    line.c_iflag = 0;
    line.c_oflag = 0;
    line.c_lflag = 0;
    line.c_cflag = (line.c_cflag & ~(CBAUD | CSIZE | PARENB | CSTOPB | CRTSCTS)) | B9600 | CS8 |
                   CREAD | CLOCAL;
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    if (Call("TCSETS", TCSETS, &line)) std::printf("TCSETS ok\n");
  }
  PrintRate("rate");
  termios2 other{};
  if (Call("TCGETS2", TCGETS2, &other)) {
    other.c_cflag = (other.c_cflag & ~CBAUD) | BOTHER;
    other.c_ospeed = other.c_ispeed = 10000;
    if (Call("TCSETS2", TCSETS2, &other)) PrintRate("rate");
    other.c_cflag = (other.c_cflag & ~CBAUD) | B9600;
    other.c_ospeed = other.c_ispeed = 9600;
    Call("TCSETSW2", TCSETSW2, &other);
    PrintRate("rate");
  }
  PrintLines("lines");
  int dtr = TIOCM_DTR;
  Call("TIOCMBIC", TIOCMBIC, &dtr);
  PrintLines("lines");
  int both = TIOCM_DTR | TIOCM_RTS;
  Call("TIOCMSET", TIOCMSET, &both);
  PrintLines("lines");
  int exclusive = 0;
  if (Call("TIOCEXCL", TIOCEXCL, nullptr) && Call("TIOCGEXCL", TIOCGEXCL, &exclusive)) {
    std::printf("exclusive %d\n", exclusive);
  }
  Call("TIOCNXCL", TIOCNXCL, nullptr);
  if (Call("TCFLSH", TCFLSH, reinterpret_cast<void*>(TCIOFLUSH))) std::printf("flushed\n");
  int waiting = -1;
  if (Call("TIOCOUTQ", TIOCOUTQ, &waiting)) std::printf("output queue %d\n", waiting);

  ReadUntil("\r\n");  // the end of a greeting: the program runs
  if (write(g_fd, "Az", 2) != 2) std::printf("write: %s\n", std::strerror(errno));
  const std::string heard = ReadUntil("B{");
  std::printf("answer %s\n", heard.find("B{") != std::string::npos ? "B{" : "none");
  close(g_fd);
  return 0;
}
