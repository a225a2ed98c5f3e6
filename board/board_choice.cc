#include "board/board_choice.h"

#include <cstdlib>
#include <iterator>
#include <string_view>

#include "board/board_module.h"
#include "board/module_loading.h"

namespace pelorin::board {
namespace {

using Kind = BoardChoice::Kind;

// Every board the programs can choose, by the name PELORIN_BOARD gives it.
// Each backend lives in a module of its own (board_module.h), loaded as the
// platform loads them (module_loading.h).
struct Board {
  std::string_view name;
  Kind kind;
  bool takes_options;  // "name:options" is accepted as well as "name"
  const char* module;
  std::string_view what;     // for the user
  std::string_view package;  // the Debian package that brings the module, if not pelorin
};

constexpr Board kBoards[] = {
    {"real", Kind::kReal, false, "pelorin-board-real", "the real adapter", ""},
    {"virtual", Kind::kVirtual, true, "pelorin-board-virtual", "the virtual board",
     "pelorin-virtual-board"},
};

// The modules loaded so far, by their board's place in kBoards.
void* loaded_modules[std::size(kBoards)] = {};

const Board* FindBoard(Kind kind) {
  for (const Board& board : kBoards) {
    if (board.kind == kind) return &board;
  }
  return nullptr;
}

// Loads the module of `board` (once; it stays for the program's life) and
// makes its backend; null with the reason in `*why`.
std::unique_ptr<usb::AdapterBackend> MakeBackend(const Board& board, const std::string& options,
                                                 std::string* why) {
  void*& module = loaded_modules[&board - kBoards];
  std::string reason;
  if (module == nullptr) module = LoadBoardModule(board.module, &reason);
  void* make = module == nullptr
                   ? nullptr
                   : BoardModuleEntry(module, board.module, kBoardMakeSymbol, &reason);
  if (make == nullptr) {
    *why = "cannot load " + std::string(board.what) + ": " + reason;
    // The virtual board comes in a package of its own, which a user of a
    // real board need not install.
    if (!board.package.empty()) *why += "; install the package " + std::string(board.package);
    return nullptr;
  }
  return std::unique_ptr<usb::AdapterBackend>(
      reinterpret_cast<PelorinBoardMake>(make)(options, why));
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
    backend = MakeBackend(*board, choice.virtual_options, &why);
  if (!backend) backend = usb::MakeAbsentAdapterBackend();
  if (error != nullptr) *error = why;
  return backend;
}

usb::OpenFailure LastOpenFailure() {
  const Board& real = *FindBoard(Kind::kReal);
  void* module = loaded_modules[&real - kBoards];
  void* last = module == nullptr
                   ? nullptr
                   : BoardModuleEntry(module, real.module, kBoardLastOpenFailureSymbol, nullptr);
  usb::OpenFailure failure;
  if (last != nullptr) reinterpret_cast<PelorinBoardLastOpenFailure>(last)(&failure);
  return failure;
}

void ResetBoardModules() {
  for (const Board& board : kBoards) {
    void* module = loaded_modules[&board - kBoards];
    void* reset = module == nullptr
                      ? nullptr
                      : BoardModuleEntry(module, board.module, kBoardResetSymbol, nullptr);
    if (reset != nullptr) reinterpret_cast<PelorinBoardReset>(reset)();
  }
}

std::string PrepareBoard() {
  std::string error;
  const BoardChoice choice = BoardChoiceFromEnvironment();
  if (choice.kind == Kind::kReal &&
      !usb::ParseAdapterChoice(std::getenv(usb::kAdapterVariable), &error)) {
    usb::InstallAdapterBackend(usb::MakeAbsentAdapterBackend());
    return error;
  }
  usb::InstallAdapterBackend(MakeAdapterBackend(choice, &error));
  return error;
}

}  // namespace pelorin::board
