// Opening a file for reading only, as the platform does it
// (posix/read_only_file.cc, win32/read_only_file.cc): the HEX loader's one
// call that differs between platforms. The descriptor is read with read and
// fstat and closed with close.
#ifndef PELORIN_IMAGE_READ_ONLY_FILE_H_
#define PELORIN_IMAGE_READ_ONLY_FILE_H_

#include <string>

namespace pelorin::image {

// The open descriptor, or -1 with errno set.
int OpenReadOnly(const std::string& path);

}  // namespace pelorin::image

#endif  // PELORIN_IMAGE_READ_ONLY_FILE_H_
