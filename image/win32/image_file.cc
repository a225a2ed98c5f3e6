// Writing a whole file on Windows: a new temporary file beside OUT (_O_EXCL,
// binary), moved over OUT with MoveFileExA once every byte is written and
// the file closed; any failure leaves OUT as it was.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "image/image_file.h"

namespace pelorin::image {
namespace {

namespace fs = std::filesystem;

constexpr int kTempNameTries = 100;

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const int n = ::_write(fd, data + done, static_cast<unsigned>(size - done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteFileWhole(const fs::path& path, std::span<const std::uint8_t> data, std::string* reason) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    *reason = "it exists and is not a regular file";
    return false;
  }
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = (folder / ("." + path.filename().string() + "." + std::to_string(::_getpid()) + "." +
                      std::to_string(attempt) + ".tmp"))
               .string();
    if (::_sopen_s(&fd, temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYRW,
                   _S_IREAD | _S_IWRITE) != 0) {
      fd = -1;
      if (errno != EEXIST || attempt + 1 >= kTempNameTries) {
        *reason = std::strerror(errno);
        return false;
      }
    }
  }
  bool ok = WriteAll(fd, data.data(), data.size());
  int err = errno;
  if (::_close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && !::MoveFileExA(temp.c_str(), path.string().c_str(), MOVEFILE_REPLACE_EXISTING)) {
    ok = false;
    err = EACCES;
  }
  if (!ok) {
    ::DeleteFileA(temp.c_str());
    *reason = std::strerror(err);
    return false;
  }
  return true;
}

}  // namespace pelorin::image
