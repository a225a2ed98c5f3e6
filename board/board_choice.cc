#include "board/board_choice.h"

#include <cstdlib>
#include <string_view>

#include "sim/virtual_backend.h"
#include "usb/ftdi_backend.h"

namespace pelorin::board {
namespace {

using Kind = BoardChoice::Kind;

std::unique_ptr<usb::AdapterBackend> MakeReal(const std::string&, std::string*) {
  return usb::MakeFtdiAdapterBackend();
}

std::unique_ptr<usb::AdapterBackend> MakeVirtual(const std::string& options, std::string* why) {
  return sim::MakeVirtualAdapterBackend(options, why);
}

// Every board the programs can choose, by the name PELORIN_BOARD gives it.
struct Board {
  std::string_view name;
  Kind kind;
  bool takes_options;  // "name:options" is accepted as well as "name"
  std::unique_ptr<usb::AdapterBackend> (*make)(const std::string& options, std::string* why);
};

constexpr Board kBoards[] = {
    {"real", Kind::kReal, false, MakeReal},          // the adapter on the USB cable
    {"virtual", Kind::kVirtual, true, MakeVirtual},  // the virtual board (sim/)
};

const Board* FindBoard(Kind kind) {
  for (const Board& board : kBoards) {
    if (board.kind == kind) return &board;
  }
  return nullptr;
}

}  // namespace

BoardChoice ParseBoardChoice(const char* value) {
  BoardChoice choice;
  std::string_view text = value == nullptr ? std::string_view() : std::string_view(value);
  if (text.empty()) return choice;
  const std::string_view name = text.substr(0, text.find(':'));
  for (const Board& board : kBoards) {
    if (name != board.name) continue;
    if (name.size() < text.size() && !board.takes_options) break;
    choice.kind = board.kind;
    if (name.size() < text.size())
      choice.virtual_options = std::string(text.substr(name.size() + 1));
    return choice;
  }
  choice.kind = Kind::kInvalid;
  choice.error = "PELORIN_BOARD=" + std::string(text) +
                 " is not a board: leave it unset (or use real) for the real adapter, or use "
                 "virtual or virtual:DIR[,option...]";
  return choice;
}

BoardChoice BoardChoiceFromEnvironment() {
  return ParseBoardChoice(std::getenv("PELORIN_BOARD"));
}

std::unique_ptr<usb::AdapterBackend> MakeAdapterBackend(const BoardChoice& choice,
                                                        std::string* error) {
  std::string why = choice.error;
  std::unique_ptr<usb::AdapterBackend> backend;
  if (const Board* board = FindBoard(choice.kind))
    backend = board->make(choice.virtual_options, &why);
  if (!backend) backend = usb::MakeAbsentAdapterBackend();
  if (error != nullptr) *error = why;
  return backend;
}

std::string PrepareBoard() {
  std::string error;
  usb::InstallAdapterBackend(MakeAdapterBackend(BoardChoiceFromEnvironment(), &error));
  return error;
}

}  // namespace pelorin::board
