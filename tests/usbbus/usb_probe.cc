// A libftdi program that is not the tool: it finds the adapter on the bus
// and prints what the chip answers, one line per question, for the tests of
// pelorin-usb-board.
#include <libftdi1/ftdi.h>

#include <cstdio>
#include <initializer_list>

namespace {

int Fail(ftdi_context* ftdi, const char* what) {
  std::printf("%s: %s\n", what, ftdi_get_error_string(ftdi));
  return 1;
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

  unsigned char latency = 0;
  ftdi_get_latency_timer(ftdi, &latency);
  std::printf("latency %d\n", latency);
  ftdi_set_latency_timer(ftdi, 2);
  ftdi_get_latency_timer(ftdi, &latency);
  std::printf("latency %d\n", latency);

  if (ftdi_read_eeprom(ftdi) < 0) return Fail(ftdi, "eeprom");
  const int decode = ftdi_eeprom_decode(ftdi, 0);
  int vendor = 0, product_id = 0;
  ftdi_get_eeprom_value(ftdi, VENDOR_ID, &vendor);
  ftdi_get_eeprom_value(ftdi, PRODUCT_ID, &product_id);
  std::printf("eeprom %d %04x:%04x\n", decode, vendor, product_id);

  // Pins: MOSI, SCK and RESET (0xC8) driven low, then high.
  unsigned char pins = 0;
  ftdi_set_bitmode(ftdi, 0xC8, BITMODE_BITBANG);
  for (unsigned char level : {0x00, 0xC8}) {
    ftdi_write_data(ftdi, &level, 1);
    ftdi_read_pins(ftdi, &pins);
    std::printf("pins %02x\n", pins);
  }
  unsigned short status = 0;
  ftdi_poll_modem_status(ftdi, &status);
  std::printf("modem status %04x\n", status);
  ftdi_set_bitmode(ftdi, 0, BITMODE_RESET);
  ftdi_usb_close(ftdi);
  ftdi_free(ftdi);
  return 0;
}
