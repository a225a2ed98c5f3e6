// OutputFile's calls on POSIX: lstat, open(O_EXCL | O_NOFOLLOW), write,
// fsync, fchmod, rename and the folder's fsync.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "image/output_file_platform.h"

namespace pelorin::image::platform {
namespace {

namespace fs = std::filesystem;

// A new file's mode before the umask, as fopen makes one.
constexpr mode_t kNewFileMode = 0666;
// A temporary that will replace an existing file: its owner's alone until it
// takes that file's mode.
constexpr mode_t kOwnerOnlyMode = 0600;

bool Failed(std::string* reason) {
  *reason = std::strerror(errno);
  return false;
}

}  // namespace

PathKind Inspect(const fs::path& path, unsigned* mode, std::string* reason) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return PathKind::kMissing;
    Failed(reason);
    return PathKind::kUnknown;
  }
  *mode = st.st_mode & 07777;
  if (S_ISLNK(st.st_mode)) return PathKind::kLink;
  return S_ISREG(st.st_mode) ? PathKind::kRegular : PathKind::kOther;
}

CreateResult CreateNew(const fs::path& path, bool owner_only, std::intptr_t* handle,
                       std::string* reason) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        owner_only ? kOwnerOnlyMode : kNewFileMode);
  if (fd >= 0) {
    *handle = fd;
    return CreateResult::kCreated;
  }
  if (errno == EEXIST) return CreateResult::kExists;
  Failed(reason);
  return CreateResult::kFailed;
}

bool WriteAll(std::intptr_t handle, std::span<const std::uint8_t> data, std::string* reason) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(static_cast<int>(handle), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(reason);
    if (n == 0) {
      errno = ENOSPC;
      return Failed(reason);
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool Sync(std::intptr_t handle, std::string* reason) {
  return ::fsync(static_cast<int>(handle)) == 0 || Failed(reason);
}

bool SetMode(std::intptr_t handle, unsigned mode, std::string* reason) {
  return ::fchmod(static_cast<int>(handle), static_cast<mode_t>(mode)) == 0 || Failed(reason);
}

bool Close(std::intptr_t handle, std::string* reason) {
  return ::close(static_cast<int>(handle)) == 0 || Failed(reason);
}

bool Replace(const fs::path& from, const fs::path& to, std::string* reason) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Failed(reason);
  // The rename itself on the disk too; a folder that cannot be synced
  // changes nothing about the file.
  const fs::path folder = to.parent_path().empty() ? fs::path(".") : to.parent_path();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return true;
}

void Remove(const fs::path& path) {
  ::unlink(path.c_str());
}

void RemoveForExit(const fs::path::value_type* name) {
  ::unlink(name);
}

bool WriteStandardOutput(std::span<const std::uint8_t> data, std::string* reason) {
  return WriteAll(STDOUT_FILENO, data, reason);
}

std::uint64_t ProcessNumber() {
  return static_cast<std::uint64_t>(::getpid());
}

}  // namespace pelorin::image::platform
