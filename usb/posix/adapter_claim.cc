// The adapter's claim on POSIX: flock(LOCK_EX | LOCK_NB) on
// FOLDER/adapter-KEY.lock, the holder's "NAME PID" in it. FOLDER is
// PELORIN_LOCK_DIR, else $XDG_RUNTIME_DIR/pelorin, else /tmp/pelorin-UID;
// a folder this program makes is its user's alone, and one it finds must be
// a folder (not a link) of this user's that nobody else may write to.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "usb/adapter_claim.h"
#include "usb/adapter_claim_platform.h"

namespace pelorin::usb::platform {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kLockMode = 0600;
// The holder's text is one short line.
constexpr std::size_t kHolderBytes = 256;

// `path` as a folder for the locks, made when missing; false when it is not
// one this user alone may write to.
bool UsableFolder(const std::string& path) {
  if (::mkdir(path.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string LockFolder() {
  if (const char* chosen = std::getenv(kLockDirVariable); chosen != nullptr && chosen[0] != '\0')
    return UsableFolder(chosen) ? chosen : "";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && runtime[0] == '/') {
    const std::string folder = std::string(runtime) + "/pelorin";
    if (UsableFolder(folder)) return folder;
  }
  const std::string folder = "/tmp/pelorin-" + std::to_string(::geteuid());
  return UsableFolder(folder) ? folder : "";
}

}  // namespace

LockResult TakeLock(const std::string& key, const std::string& text, std::intptr_t* lock,
                    std::string* holder) {
  const std::string folder = LockFolder();
  if (folder.empty()) return LockResult::kUnavailable;
  const std::string path = folder + "/adapter-" + key + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockMode);
  if (fd < 0) return LockResult::kUnavailable;
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const bool held = errno == EWOULDBLOCK;
    if (held) {
      char buffer[kHolderBytes];
      const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
      holder->assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    ::close(fd);
    return held ? LockResult::kHeld : LockResult::kUnavailable;
  }
  if (::ftruncate(fd, 0) == 0) {
    const ssize_t ignored = ::pwrite(fd, text.data(), text.size(), 0);
    (void)ignored;  // a holder without its text is named "another program"
  }
  *lock = fd;
  return LockResult::kTaken;
}

void DropLock(std::intptr_t lock) {
  const int fd = static_cast<int>(lock);
  if (::ftruncate(fd, 0) != 0) {
    // The next taker writes its own text.
  }
  ::close(fd);
}

long ProcessId() {
  return static_cast<long>(::getpid());
}

}  // namespace pelorin::usb::platform
