#include <fcntl.h>

#include "image/read_only_file.h"

namespace pelorin::image {

// O_NONBLOCK: opening a FIFO without a writer must not wait; the caller
// checks the type on what was opened, so the path cannot change under the
// check.
int OpenReadOnly(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace pelorin::image
