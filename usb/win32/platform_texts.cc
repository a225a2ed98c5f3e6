#include "usb/platform_texts.h"

namespace pelorin::usb {

std::string NoAdapterHint() {
  return "(FTDI's driver lists none): plug the board in, check its cable with pelorin-cli "
         "adapters, and see in Device Manager (Win+X, Device Manager) that it shows under "
         "\"Universal Serial Bus controllers\" as \"USB Serial Converter\"; if it shows with a "
         "warning sign, install FTDI's D2XX driver (ftdichip.com) and plug it in again";
}

std::string NoPermissionHint() {
  return "end the program that holds it, or unplug the board and plug it in again";
}

std::string AdapterPlace(int, int) {
  return "";
}

std::string UsbChoiceRefusal() {
  return "FTDI's driver on Windows names no USB bus or address, so usb:BBB/DDD names no "
         "adapter: choose the board by its serial number, PELORIN_ADAPTER=serial:XXXX "
         "(pelorin-cli adapters lists them)";
}

}  // namespace pelorin::usb
