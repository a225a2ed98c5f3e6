/*
 * Puts the simulated board behind the USB adapter interface and can log the traffic.
 * MakeVirtualAdapterBackend parses the option text, builds the board and wraps it in a backend;
 * opening index 0 there hands out a device that forwards its calls to that same board. Backend and
 * device share the board by shared_ptr, so an open device keeps it alive after the backend is
 * gone. Calls through the interface reach the board first and are traced afterwards, with the
 * resulting status and counts.
 */
#include "sim/virtual_backend.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "sim/virtual_board.h"

namespace pelorin::sim {
namespace {

// PELORIN_ADAPTER_TRACE=FILE appends one line per adapter call to FILE: the
// call, its arguments, the bytes written or read (hex) and the status. Two
// runs of one command are equal exactly when the board saw the same calls.
class AdapterTrace {
 public:
  static AdapterTrace& Get() {
    static AdapterTrace trace;
    return trace;
  }
  // `format` must take exactly two unsigned values. A call with fewer arguments passes 0 to
  // "%.0u", which prints nothing for zero: "%u%.0u" with 9600 and 0 gives "9600".
  void Line(const char* call, const char* format, unsigned a, unsigned b, usb::FT_STATUS status,
            const std::uint8_t* data = nullptr, std::uint32_t n = 0) {
    if (file_ == nullptr) return;
    std::fprintf(file_, "%s ", call);
    std::fprintf(file_, format, a, b);
    std::fprintf(file_, " -> %u", static_cast<unsigned>(status));
    if (data != nullptr && n > 0) std::fputc(' ', file_);
    for (std::uint32_t i = 0; data != nullptr && i < n; ++i) std::fprintf(file_, "%02x", data[i]);
    std::fputc('\n', file_);
    // Flushed line by line, so the trace reaches the last call even if the process ends
    // abnormally.
    std::fflush(file_);
  }

 private:
  // The variable is read once, at the first traced call. When the file cannot be opened, file_
  // stays null and Line does nothing.
  AdapterTrace() {
    const char* path = std::getenv("PELORIN_ADAPTER_TRACE");
    if (path != nullptr && path[0] != '\0') file_ = std::fopen(path, "ab");
  }
  std::FILE* file_ = nullptr;
};

// One open adapter of the virtual board; the layer closes it exactly once.
class VirtualDevice final : public usb::AdapterDevice {
 public:
  explicit VirtualDevice(std::shared_ptr<VirtualBoard> board) : board_(std::move(board)) {}
  // Closes a device dropped without Close, with no trace line. After Close board_ is null, so the
  // board is not closed twice.
  ~VirtualDevice() override {
    if (board_) board_->Close();
  }

  usb::FT_STATUS SetBitMode(std::uint8_t mask, std::uint8_t mode) override {
    usb::FT_STATUS status = board_->SetBitMode(mask, mode);
    AdapterTrace::Get().Line("FT_SetBitMode", "%02x %02x", mask, mode, status);
    return status;
  }
  usb::FT_STATUS SetBaudRate(std::uint32_t rate) override {
    usb::FT_STATUS status = board_->SetBaudRate(rate);
    AdapterTrace::Get().Line("FT_SetBaudRate", "%u%.0u", rate, 0, status);
    return status;
  }
  usb::FT_STATUS Write(const std::uint8_t* data, std::uint32_t n, std::uint32_t* written) override {
    usb::FT_STATUS status = board_->Write(data, n, written);
    // The board sets `*written` before it can fail, so a write cut short still shows the bytes
    // that went out.
    AdapterTrace::Get().Line("FT_Write", "%u %u", n, *written, status, data, *written);
    return status;
  }
  usb::FT_STATUS Read(std::uint8_t* data, std::uint32_t n, std::uint32_t* read) override {
    usb::FT_STATUS status = board_->Read(data, n, read);
    AdapterTrace::Get().Line("FT_Read", "%u %u", n, *read, status, data, *read);
    return status;
  }
  usb::FT_STATUS SetLatencyTimer(std::uint8_t timer_ms) override {
    usb::FT_STATUS status = board_->SetLatencyTimer(timer_ms);
    AdapterTrace::Get().Line("FT_SetLatencyTimer", "%u%.0u", timer_ms, 0, status);
    return status;
  }
  usb::FT_STATUS Close() override {
    usb::FT_STATUS status = board_->Close();
    // Ends the use of this device: the other methods need board_.
    board_.reset();
    AdapterTrace::Get().Line("FT_Close", "%.0u%.0u", 0, 0, status);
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
    AdapterTrace::Get().Line("FT_Open", "%u%.0u", static_cast<unsigned>(index), 0, status);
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
  // `why` holds the reason from whichever step failed; on success the caller's text is emptied.
  if (error != nullptr) *error = backend ? std::string() : why;
  return backend;
}

}  // namespace pelorin::sim
