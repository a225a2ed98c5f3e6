#include "sim/virtual_backend.h"

#include <utility>

#include "sim/virtual_board.h"

namespace pelorin::sim {
namespace {

// One open adapter of the virtual board; the layer closes it exactly once.
class VirtualDevice final : public usb::AdapterDevice {
 public:
  explicit VirtualDevice(std::shared_ptr<VirtualBoard> board) : board_(std::move(board)) {}
  ~VirtualDevice() override {
    if (board_) board_->Close();
  }

  usb::FT_STATUS SetBitMode(std::uint8_t mask, std::uint8_t mode) override {
    return board_->SetBitMode(mask, mode);
  }
  usb::FT_STATUS SetBaudRate(std::uint32_t rate) override { return board_->SetBaudRate(rate); }
  usb::FT_STATUS SetLatencyTimer(std::uint8_t timer_ms) override {
    return board_->SetLatencyTimer(timer_ms);
  }
  usb::FT_STATUS Write(const std::uint8_t* data, std::uint32_t n, std::uint32_t* written) override {
    return board_->Write(data, n, written);
  }
  usb::FT_STATUS Read(std::uint8_t* data, std::uint32_t n, std::uint32_t* read) override {
    return board_->Read(data, n, read);
  }
  usb::FT_STATUS Close() override {
    usb::FT_STATUS status = board_->Close();
    board_.reset();
    return status;
  }

 private:
  std::shared_ptr<VirtualBoard> board_;
};

class VirtualBackend final : public usb::AdapterBackend {
 public:
  explicit VirtualBackend(std::shared_ptr<VirtualBoard> board) : board_(std::move(board)) {}

  usb::FT_STATUS Open(int index, std::unique_ptr<usb::AdapterDevice>* device) override {
    // The virtual board has one adapter.
    if (index != 0) return usb::FT_DEVICE_NOT_FOUND;
    usb::FT_STATUS status = board_->Open();
    if (status == usb::FT_OK) *device = std::make_unique<VirtualDevice>(board_);
    return status;
  }

 private:
  std::shared_ptr<VirtualBoard> board_;
};

}  // namespace

std::unique_ptr<usb::AdapterBackend> MakeVirtualAdapterBackend(const std::string& options,
                                                               std::string* error) {
  std::string why;
  std::unique_ptr<usb::AdapterBackend> backend;
  if (std::optional<BoardOptions> parsed = ParseBoardOptions(options, &why)) {
    if (std::shared_ptr<VirtualBoard> board = VirtualBoard::Make(*parsed, &why)) {
      board->SetUsbCosts(true);
      backend = std::make_unique<VirtualBackend>(std::move(board));
    }
  }
  if (error != nullptr) *error = backend ? std::string() : why;
  return backend;
}

}  // namespace pelorin::sim
