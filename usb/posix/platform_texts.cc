#include "usb/platform_texts.h"

#include "usb/adapter_list.h"

namespace pelorin::usb {

std::string NoAdapterHint() {
  return "(none found on the USB bus): check the board's cable with pelorin-cli adapters, which "
         "lists the adapters it finds (another cable or port if it lists none), or try the "
         "virtual board with PELORIN_BOARD=virtual";
}

std::string NoPermissionHint() {
  return std::string("install the udev rule ") + kUdevRuleName +
         ", then unplug the board and plug it in again";
}

std::string AdapterPlace(int bus, int address) {
  return UsbNodePath(bus, address);
}

std::string UsbChoiceRefusal() {
  return "";
}

}  // namespace pelorin::usb
