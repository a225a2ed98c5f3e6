#include "tests/support/scripted_adapter.h"

#include <algorithm>

namespace pelorin::testing {
namespace {

using usb::FT_OK;
using usb::FT_STATUS;

FT_STATUS Outcome(AdapterScript& script, const std::string& name) {
  auto it = script.fail.find(name);
  return it == script.fail.end() ? FT_OK : it->second;
}

class ScriptedDevice final : public usb::AdapterDevice {
 public:
  explicit ScriptedDevice(std::shared_ptr<AdapterScript> script) : script_(std::move(script)) {}

  FT_STATUS SetBitMode(std::uint8_t mask, std::uint8_t mode) override {
    script_->calls.push_back({"bitmode", mask, mode, {}});
    return Outcome(*script_, "bitmode");
  }
  FT_STATUS SetBaudRate(std::uint32_t rate) override {
    script_->calls.push_back({"baud", rate, 0, {}});
    return Outcome(*script_, "baud");
  }
  FT_STATUS SetLatencyTimer(std::uint8_t timer_ms) override {
    script_->calls.push_back({"latency", timer_ms, 0, {}});
    return Outcome(*script_, "latency");
  }
  FT_STATUS Write(const std::uint8_t* data, std::uint32_t n, std::uint32_t* written) override {
    script_->calls.push_back({"write", n, 0, {data, data + n}});
    last_write_.assign(data, data + n);
    FT_STATUS status = Outcome(*script_, "write");
    if (status == FT_OK) *written = n;
    return status;
  }
  FT_STATUS Read(std::uint8_t* data, std::uint32_t n, std::uint32_t* read) override {
    script_->calls.push_back({"read", n, 0, {}});
    FT_STATUS status = Outcome(*script_, "read");
    if (status != FT_OK) return status;
    std::vector<std::uint8_t> captures(n, 0);
    if (script_->captures) {
      std::vector<std::uint8_t> scripted = script_->captures(last_write_);
      std::copy_n(scripted.begin(), std::min<std::size_t>(n, scripted.size()), captures.begin());
    }
    std::copy(captures.begin(), captures.end(), data);
    *read = n;
    return FT_OK;
  }
  FT_STATUS Close() override {
    script_->calls.push_back({"close", 0, 0, {}});
    return Outcome(*script_, "close");
  }

 private:
  std::shared_ptr<AdapterScript> script_;
  std::vector<std::uint8_t> last_write_;
};

class ScriptedBackend final : public usb::AdapterBackend {
 public:
  explicit ScriptedBackend(std::shared_ptr<AdapterScript> script) : script_(std::move(script)) {}
  FT_STATUS Open(int index, std::unique_ptr<usb::AdapterDevice>* device) override {
    script_->calls.push_back({"open", static_cast<std::uint32_t>(index), 0, {}});
    FT_STATUS status = Outcome(*script_, "open");
    if (status == FT_OK) *device = std::make_unique<ScriptedDevice>(script_);
    return status;
  }

 private:
  std::shared_ptr<AdapterScript> script_;
};

}  // namespace

std::vector<std::string> AdapterScript::Names() const {
  std::vector<std::string> names;
  for (const AdapterCall& call : calls) names.push_back(call.name);
  return names;
}

std::vector<std::vector<std::uint8_t>> AdapterScript::Writes() const {
  std::vector<std::vector<std::uint8_t>> writes;
  for (const AdapterCall& call : calls) {
    if (call.name == "write") writes.push_back(call.bytes);
  }
  return writes;
}

std::shared_ptr<AdapterScript> InstallScriptedAdapter() {
  auto script = std::make_shared<AdapterScript>();
  usb::InstallAdapterBackend(std::make_unique<ScriptedBackend>(script));
  return script;
}

}  // namespace pelorin::testing
