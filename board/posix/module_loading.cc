// Board modules on POSIX: shared objects (NAME.so) in the modules' folder,
// PELORIN_MODULES_FROM_PROGRAM from the running program's folder
// (bin/../lib/pelorin/boards once installed; the build tree has the same layout),
// loaded with dlopen.
#include <dlfcn.h>

#include <filesystem>

#include "board/module_loading.h"

namespace pelorin::board {
namespace {

std::string ModulePath(const char* module) {
  std::error_code no_program;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", no_program);
  return (program.parent_path() / PELORIN_MODULES_FROM_PROGRAM / (std::string(module) + ".so"))
      .lexically_normal();
}

std::string LastError(const std::string& otherwise) {
  const char* reason = dlerror();
  return reason != nullptr ? reason : otherwise;
}

}  // namespace

void* LoadBoardModule(const char* module, std::string* why) {
  const std::string path = ModulePath(module);
  void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (loaded == nullptr) *why = LastError(path + " cannot be loaded");
  return loaded;
}

void* BoardModuleEntry(void* module, const char* module_name, const char* symbol,
                       std::string* why) {
  void* entry = dlsym(module, symbol);
  if (entry == nullptr && why != nullptr)
    *why = LastError(ModulePath(module_name) + " has no entry point");
  return entry;
}

}  // namespace pelorin::board
