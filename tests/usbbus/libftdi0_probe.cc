// A program on the older stack, libftdi 0.20 over libusb 0.1, that is not
// the tool: it finds the adapter on the bus by its USB id, reads its strings
// and, in synchronous bit-bang, clocks the serial programming instructions
// of its own (two line images a bit) to read the chip's signature. One line
// per answer, for the tests of pelorin-usb-board.
#include <ftdi.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// The board's wiring: MOSI on D7, SCK on D6, MISO on D5, RESET on D3.
constexpr unsigned char kMosi = 0x80;
constexpr unsigned char kSck = 0x40;
constexpr unsigned char kMiso = 0x20;
constexpr unsigned char kDriven = 0xC8;

int Fail(ftdi_context* ftdi, const char* what) {
  std::printf("%s: %s\n", what, ftdi_get_error_string(ftdi));
  return 1;
}

// Clocks the four bytes of `instruction` out with reset low and gives the
// target's answer byte by byte. A capture shows the lines as they were
// before its own byte went out, so the one after each SCK-high image holds
// the bit the target put out for it.
bool Transfer(ftdi_context* ftdi, const unsigned char (&instruction)[4], unsigned char* answer) {
  std::vector<unsigned char> states = {0};
  for (unsigned char byte : instruction) {
    for (int mask = 0x80; mask != 0; mask >>= 1) {
      const unsigned char data = (byte & mask) != 0 ? kMosi : 0;
      states.push_back(data);
      states.push_back(data | kSck);
    }
  }
  states.push_back(0);
  if (ftdi_write_data(ftdi, states.data(), static_cast<int>(states.size())) !=
      static_cast<int>(states.size())) {
    return false;
  }
  std::vector<unsigned char> captures(states.size());
  std::size_t got = 0;
  for (int tries = 0; got < captures.size() && tries < 1000; ++tries) {
    const int n =
        ftdi_read_data(ftdi, captures.data() + got, static_cast<int>(captures.size() - got));
    if (n < 0) return false;
    got += static_cast<std::size_t>(n);
  }
  if (got < captures.size()) return false;
  for (int i = 0; i < 4; ++i) {
    answer[i] = 0;
    for (int bit = 0; bit < 8; ++bit) {
      const std::size_t high = 1 + 16 * i + 2 * bit + 1;  // the SCK-high image of the bit
      answer[i] =
          static_cast<unsigned char>(answer[i] << 1 | ((captures[high + 1] & kMiso) ? 1 : 0));
    }
  }
  return true;
}

}  // namespace

int main() {
  ftdi_context* ftdi = ftdi_new();
  if (ftdi == nullptr) return 1;
  ftdi_device_list* list = nullptr;
  if (ftdi_usb_find_all(ftdi, &list, 0x0403, 0x6001) != 1) return Fail(ftdi, "find");
  char manufacturer[64], product[64], serial[64];
  if (ftdi_usb_get_strings(ftdi, list->dev, manufacturer, sizeof manufacturer, product,
                           sizeof product, serial, sizeof serial) < 0) {
    return Fail(ftdi, "strings");
  }
  std::printf("strings %s / %s / %s\n", manufacturer, product, serial);
  if (ftdi_usb_open_dev(ftdi, list->dev) < 0) return Fail(ftdi, "open");
  ftdi_list_free(&list);
  std::printf("chip type %d\n", ftdi->type);

  // Every driven line low (the latch's power-up levels): reset held low with
  // SCK low, then the 20 ms the chip needs before Programming Enable.
  if (ftdi_set_bitmode(ftdi, kDriven, BITMODE_SYNCBB) < 0) return Fail(ftdi, "bit mode");
  if (ftdi_set_baudrate(ftdi, 9600) < 0) return Fail(ftdi, "baud rate");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  unsigned char answer[4];
  if (!Transfer(ftdi, {0xAC, 0x53, 0x00, 0x00}, answer)) return Fail(ftdi, "transfer");
  std::printf("echo %02x\n", answer[2]);
  std::printf("signature");
  for (unsigned char address = 0; address < 3; ++address) {
    if (!Transfer(ftdi, {0x30, 0x00, address, 0x00}, answer)) return Fail(ftdi, "transfer");
    std::printf(" %02x", answer[3]);
  }
  std::printf("\n");
  ftdi_set_bitmode(ftdi, 0, BITMODE_RESET);
  ftdi_usb_close(ftdi);
  ftdi_free(ftdi);
  return 0;
}
