// Board modules on Windows: the real board's entry points are linked into
// the program (its backend loads FTDI's ftd2xx.dll itself, at run time, so
// no module of ours is needed in front of it). The virtual board runs on
// simavr, which has no Windows build; its module is not there.
#include <cstring>
#include <iterator>

#include "board/board_module.h"
#include "board/module_loading.h"

namespace pelorin::board {
namespace {

struct LinkedModule {
  const char* name;
  void* make;
  void* reset;
  void* last_open_failure;
};

const LinkedModule kLinkedModules[] = {
    {"pelorin-board-real", reinterpret_cast<void*>(&pelorin_board_make),
     reinterpret_cast<void*>(&pelorin_board_reset),
     reinterpret_cast<void*>(&pelorin_board_last_open_failure)},
};

}  // namespace

void* LoadBoardModule(const char* module, std::string* why) {
  for (const LinkedModule& linked : kLinkedModules) {
    if (std::strcmp(linked.name, module) == 0) return const_cast<LinkedModule*>(&linked);
  }
  *why = std::string(module) + " is not part of the Windows build";
  return nullptr;
}

void* BoardModuleEntry(void* module, const char* module_name, const char* symbol,
                       std::string* why) {
  const auto* linked = static_cast<const LinkedModule*>(module);
  void* entry = nullptr;
  if (std::strcmp(symbol, kBoardMakeSymbol) == 0) entry = linked->make;
  if (std::strcmp(symbol, kBoardResetSymbol) == 0) entry = linked->reset;
  if (std::strcmp(symbol, kBoardLastOpenFailureSymbol) == 0) entry = linked->last_open_failure;
  if (entry == nullptr && why != nullptr) *why = std::string(module_name) + " has no " + symbol;
  return entry;
}

}  // namespace pelorin::board
