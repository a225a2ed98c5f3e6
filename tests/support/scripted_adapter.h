// A scripted adapter backend for tests: records every call the layer passes
// on, answers reads from a script, and fails calls on request.
#ifndef PELORIN_TESTS_SUPPORT_SCRIPTED_ADAPTER_H_
#define PELORIN_TESTS_SUPPORT_SCRIPTED_ADAPTER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "usb/backend.h"

namespace pelorin::testing {

struct AdapterCall {
  std::string name;            // "open", "bitmode", "baud", "latency", "write", "read", "close"
  std::uint32_t a = 0, b = 0;  // bitmode: mask, mode; baud: rate; latency: ms; read: n
  std::vector<std::uint8_t> bytes;  // write: the bytes
};

struct AdapterScript {
  std::vector<AdapterCall> calls;
  // Status to answer for a call name instead of FT_OK.
  std::map<std::string, usb::FT_STATUS> fail;
  // Captures for a read, given the bytes of the last write. Default: none
  // arrive beyond zeros.
  std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> captures;

  std::vector<std::string> Names() const;
  // The bytes of every write, in order.
  std::vector<std::vector<std::uint8_t>> Writes() const;
};

// Installs a scripted backend behind the layer; the script lives as long as
// the returned pointer is held (the backend shares it).
std::shared_ptr<AdapterScript> InstallScriptedAdapter();

}  // namespace pelorin::testing

#endif  // PELORIN_TESTS_SUPPORT_SCRIPTED_ADAPTER_H_
