// Loading a board's module and finding its entry points (board_module.h), on
// the platform's own calls: posix/module_loading.cc (dlopen beside the
// running program, in PELORIN_MODULES_FROM_PROGRAM) or the Windows one.
// board_choice.cc is the only caller; a module once loaded stays loaded for
// the program's life.
#ifndef PELORIN_BOARD_MODULE_LOADING_H_
#define PELORIN_BOARD_MODULE_LOADING_H_

#include <string>

namespace pelorin::board {

// Loads the module named `module` ("pelorin-board-real": no folder, no
// suffix); null with the system's reason in `*why` when it cannot be loaded.
void* LoadBoardModule(const char* module, std::string* why);
// The entry point `symbol` of a loaded `module`; null with the reason in
// `*why` when it has none.
void* BoardModuleEntry(void* module, const char* module_name, const char* symbol, std::string* why);

}  // namespace pelorin::board

#endif  // PELORIN_BOARD_MODULE_LOADING_H_
