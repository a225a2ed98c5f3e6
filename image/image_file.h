// Writing the flash image to a file the user names (`pelorin-cli image FILE
// OUT`), whole or not at all.
//
// Owns WriteFileWhole (posix/image_file.cc): the bytes go to a new temporary file beside OUT, made
// with O_EXCL, which replaces OUT by a rename only once every byte is written
// and the file closed. A full disk, a file size limit (EFBIG: the programs
// ignore SIGXFSZ) or any other failure leaves OUT as it was and removes the
// temporary file. An OUT that exists and is no regular file (a FIFO, a
// device, a directory) is refused before anything is opened, so nothing
// waits on it. An OUT that is a symbolic link has its target replaced; a
// replaced OUT keeps its permission bits. The command line calls it.
#ifndef PELORIN_IMAGE_IMAGE_FILE_H_
#define PELORIN_IMAGE_IMAGE_FILE_H_

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace pelorin::image {

// True once `path` holds exactly `data`; else false with `*reason` (the
// system's words, or why the path is refused) and the file as it was.
bool WriteFileWhole(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                    std::string* reason);

}  // namespace pelorin::image

#endif  // PELORIN_IMAGE_IMAGE_FILE_H_
