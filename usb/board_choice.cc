#include "usb/board_choice.h"

#include <cstdlib>
#include <string_view>

#include "sim/virtual_backend.h"
#include "usb/ftdi_backend.h"

namespace pelorin::usb {

BoardChoice ParseBoardChoice(const char* value) {
  BoardChoice choice;
  std::string_view text = value == nullptr ? std::string_view() : std::string_view(value);
  if (text.empty() || text == "real") return choice;
  if (text == "virtual") {
    choice.kind = BoardChoice::Kind::kVirtual;
    return choice;
  }
  if (text.starts_with("virtual:")) {
    choice.kind = BoardChoice::Kind::kVirtual;
    choice.virtual_options = std::string(text.substr(8));
    return choice;
  }
  choice.kind = BoardChoice::Kind::kInvalid;
  choice.error = "PELORIN_BOARD=" + std::string(text) +
                 " is not a board: leave it unset for the real adapter, or use virtual or "
                 "virtual:DIR[,option...]";
  return choice;
}

BoardChoice BoardChoiceFromEnvironment() {
  return ParseBoardChoice(std::getenv("PELORIN_BOARD"));
}

std::unique_ptr<AdapterBackend> MakeAdapterBackend(const BoardChoice& choice, std::string* error) {
  std::string why;
  std::unique_ptr<AdapterBackend> backend;
  switch (choice.kind) {
    case BoardChoice::Kind::kReal:
      backend = MakeFtdiAdapterBackend();
      break;
    case BoardChoice::Kind::kVirtual:
      backend = sim::MakeVirtualAdapterBackend(choice.virtual_options, &why);
      break;
    case BoardChoice::Kind::kInvalid:
      why = choice.error;
      break;
  }
  if (!backend) backend = MakeAbsentAdapterBackend();
  if (error != nullptr) *error = why;
  return backend;
}

std::string PrepareBoard() {
  std::string error;
  InstallAdapterBackend(MakeAdapterBackend(BoardChoiceFromEnvironment(), &error));
  return error;
}

}  // namespace pelorin::usb
