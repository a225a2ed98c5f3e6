// pelorin-usb-board DIR[,option...] -- COMMAND [ARG...]
//
// Runs COMMAND with the virtual board in DIR on a virtual USB bus: the
// board's FT232R is at /dev/bus/usb/001/002 for any program that uses libusb
// (libftdi, the tool's real backend), through umockdev's preload. COMMAND
// runs with PELORIN_BOARD unset, so the tool takes its real adapter path,
// and finds the board's serial port as on a desk: /dev/ttyUSB0, the tty of
// the board's adapter in the test bed's sysfs.
// Exits with COMMAND's status (128 + the signal that ended it), or 2 for a
// usage error or a board that cannot be set up.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <glib.h>

#include "sim/virtual_board.h"
#include "usbbus/usbfs_server.h"

namespace {

constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: pelorin-usb-board DIR[,option...] -- COMMAND [ARG...]\n"
    "  runs COMMAND with the virtual board in DIR as an FT232R on a virtual USB bus\n"
    "  bus options: unplugged, unplug-after-bytes=N, busy, no-permission, no-disconnect-claim,\n"
    "    second-adapter=SERIAL\n"
    "  board options: fast, factory, no-target, garble-echo=0xXX, slow-page=0xWWWW,\n"
    "    stuck-page=0xWWWW, states-per-baud=N\n";

struct Child {
  GMainLoop* loop;
  int status = 0;
};

int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  using namespace pelorin::sim;
  std::string error;
  UsbBusOptions bus;
  const std::optional<std::string> board_text = TakeUsbBusOptions(argv[1], &bus, &error);
  std::optional<BoardOptions> options;
  if (board_text) options = ParseBoardOptions(*board_text, &error);
  std::unique_ptr<VirtualBoard> board;
  if (options) board = VirtualBoard::Make(*options, &error);
  std::unique_ptr<UsbfsServer> server;
  if (board) server = UsbfsServer::Make(board.get(), bus, &error);
  if (!server) {
    std::fprintf(stderr, "pelorin-usb-board: %s\n", error.c_str());
    return kExitUsage;
  }

  const std::string preload = UsbfsServer::PreloadEnvironment();
  GPid pid = fork();
  if (pid < 0) {
    std::perror("pelorin-usb-board: fork");
    return kExitUsage;
  }
  if (pid == 0) {
    setenv("LD_PRELOAD", preload.c_str(), 1);
    unsetenv("PELORIN_BOARD");
    execvp(argv[3], argv + 3);
    std::fprintf(stderr, "pelorin-usb-board: %s: %s\n", argv[3], std::strerror(errno));
    _exit(127);
  }
  Child child{g_main_loop_new(nullptr, FALSE)};
  g_child_watch_add(
      pid,
      [](GPid, gint status, gpointer data) {
        auto* c = static_cast<Child*>(data);
        c->status = status;
        g_main_loop_quit(c->loop);
      },
      &child);
  g_main_loop_run(child.loop);
  g_main_loop_unref(child.loop);
  return ExitCode(child.status);
}
