// Reads a usbfs node as libusb 0.1 does, with read() from the file's
// position: 18 bytes (the device descriptor), 9 (the configuration's head),
// then the rest, each read printed as one line of hex bytes, for the tests
// of pelorin-usb-board.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

void PrintRead(int fd, std::size_t want) {
  unsigned char buffer[4096];
  const ssize_t n = read(fd, buffer, want);
  for (ssize_t i = 0; i < n; ++i) std::printf("%s%02x", i == 0 ? "" : " ", buffer[i]);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: usbfs_read_probe /dev/bus/usb/BBB/DDD\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  PrintRead(fd, 18);
  PrintRead(fd, 9);
  PrintRead(fd, 4096);
  PrintRead(fd, 4096);  // at the end: nothing
  close(fd);
  return 0;
}
