// A libftdi program that leaves its captures unread: it opens the adapter,
// sets synchronous bit-bang, submits a write of 1,000 bytes without reading
// anything back, prints "submitted" and waits to be killed. A synchronous
// chip stops its pins once its FIFO to the host is full (256 bytes), so the
// rest of the write stays queued for a reader that never comes.
#include <libftdi1/ftdi.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

int main() {
  ftdi_context* ftdi = ftdi_new();
  if (ftdi == nullptr || ftdi_usb_open(ftdi, 0x0403, 0x6001) < 0) {
    std::printf("open: %s\n", ftdi != nullptr ? ftdi_get_error_string(ftdi) : "no context");
    return 1;
  }
  if (ftdi_set_bitmode(ftdi, 0xC8, BITMODE_SYNCBB) < 0) {
    std::printf("bitmode: %s\n", ftdi_get_error_string(ftdi));
    return 1;
  }
  std::vector<unsigned char> states(1000);
  for (std::size_t i = 0; i < states.size(); ++i) states[i] = (i % 2) != 0 ? 0x40 : 0x00;
  if (ftdi_write_data_submit(ftdi, states.data(), static_cast<int>(states.size())) == nullptr) {
    std::printf("submit: %s\n", ftdi_get_error_string(ftdi));
    return 1;
  }
  std::printf("submitted\n");
  std::fflush(stdout);
  for (;;) pause();
}
