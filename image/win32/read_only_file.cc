#include <fcntl.h>
#include <io.h>

#include "image/file_name.h"
#include "image/read_only_file.h"

namespace pelorin::image {

// Binary: the file's bytes as they are, line ends included; the loader
// reads CR LF itself.
int OpenReadOnly(const std::string& path) {
  // The wide call: any name a user can type.
  return ::_wopen(FileName(path).c_str(), _O_RDONLY | _O_BINARY);
}

}  // namespace pelorin::image
