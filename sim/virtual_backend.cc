#include "sim/virtual_backend.h"

namespace pelorin::sim {

std::unique_ptr<usb::AdapterBackend> MakeVirtualAdapterBackend(const std::string&,
                                                               std::string* error) {
  if (error != nullptr) *error = "the virtual board is not part of this build yet";
  return nullptr;
}

}  // namespace pelorin::sim
