// What both platforms' consoles share: standard output is C's on each.
#include "cli/console.h"

#include <cstdio>

namespace pelorin::cli {

void Console::Write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace pelorin::cli
