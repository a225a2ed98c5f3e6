#include "sim/board_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace pelorin::sim {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kFileMode = 0644;
constexpr mode_t kDirMode = 0755;
// Every state file is opened in the directory, never through a link.
constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW;
// The names that make a directory a board's.
constexpr const char* kBoardFiles[] = {kFlashFile,  kEepromFile,    kFusesFile,
                                       kEventsFile, kOldEventsFile, kLockFile};
// Blocks in which the end of a log's last whole line is looked for.
constexpr std::size_t kLineEndSearchBytes = 1 << 20;
// Tries at a free temporary name before a save gives up.
constexpr int kTempNameTries = 100;

// `what` went wrong on `path` with `err` (an errno value).
std::string SystemError(const fs::path& path, const char* what, int err) {
  if (err == ELOOP) {
    return path.string() + ": " + what +
           ": it is a symbolic link, and the virtual board follows no link in its directory";
  }
  return path.string() + ": " + what + ": " + std::strerror(err);
}

std::string SystemError(const fs::path& path, const char* what) {
  return SystemError(path, what, errno);
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Writes all of `data`; false with errno set when the file takes no more.
bool WriteAll(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, std::vector<char>* data) {
  std::size_t done = 0;
  while (done < data->size()) {
    ssize_t n = ::read(fd, data->data() + done, data->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  data->resize(done);
  return true;
}

// Whether `name` is one of the temporary files a save makes,
// ".NAME.PID.N.tmp"; `*pid` gets the process that made it.
bool IsTemporaryName(std::string_view name, pid_t* pid) {
  if (!name.starts_with('.') || !name.ends_with(".tmp")) return false;
  name.remove_prefix(1);
  name.remove_suffix(4);
  const std::size_t attempt_dot = name.rfind('.');
  if (attempt_dot == std::string_view::npos) return false;
  const std::size_t pid_dot = name.rfind('.', attempt_dot - 1);
  if (pid_dot == std::string_view::npos || pid_dot == 0 || attempt_dot == 0) return false;
  const std::string_view attempt = name.substr(attempt_dot + 1);
  const std::string_view digits = name.substr(pid_dot + 1, attempt_dot - pid_dot - 1);
  auto all_digits = [](std::string_view text) {
    return !text.empty() && text.size() < 10 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!all_digits(attempt) || !all_digits(digits)) return false;
  *pid = static_cast<pid_t>(std::stol(std::string(digits)));
  return true;
}

bool ProcessIsGone(pid_t pid) {
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Why `dir` is refused as a directory name, or "" when it is taken. Nothing
// is trimmed: a blank is part of the name, and a name that begins with one
// is taken for a mistake.
std::string RefusedName(const fs::path& dir) {
  const std::string text = dir.string();
  if (text.empty()) return "virtual board: the state directory is empty: DIR names a directory";
  if (text[0] != ' ' && text[0] != '\t') return "";
  return "virtual board: the state directory \"" + text +
         "\" is refused (it begins with a blank, which would be part of its name)";
}

}  // namespace

bool BoardState::Stamp::operator==(const Stamp& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

std::string BoardState::NotOwned(const char* name, unsigned owner) const {
  return PathOf(name).string() + ": owned by user " + std::to_string(owner) +
         ", not by this user (" + std::to_string(::geteuid()) +
         "): the virtual board uses only its own user's files in its directory, which others "
         "may write to" +
         kLeftAlone;
}

bool BoardState::CheckOpened(int fd, const char* name, struct stat* st, std::string* error) const {
  if (::fstat(fd, st) != 0) {
    *error = SystemError(PathOf(name), "cannot be read");
    return false;
  }
  if (!S_ISREG(st->st_mode)) {
    *error = PathOf(name).string() + ": not a regular file" + kLeftAlone;
    return false;
  }
  if (st->st_uid != ::geteuid()) {
    *error = NotOwned(name, st->st_uid);
    return false;
  }
  return true;
}

std::string BoardState::OpenFailed(const char* name, const char* what) const {
  const int err = errno;
  // A file of another user in a directory with the sticky bit may refuse
  // even this user's open: say whose it is.
  struct stat st {};
  if (::fstatat(dir_fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode) &&
      st.st_uid != ::geteuid()) {
    return NotOwned(name, st.st_uid);
  }
  return SystemError(PathOf(name), what, err);
}

std::unique_ptr<BoardState> BoardState::Open(const fs::path& dir, const Fuses& new_fuses,
                                             ChipMemory* memory, std::string* error) {
  if (std::string why = RefusedName(dir); !why.empty()) {
    *error = why;
    return nullptr;
  }
  // A relative name is taken from the working directory; the board names
  // the absolute path it resolved to.
  std::error_code failed;
  const fs::path absolute = fs::absolute(dir, failed).lexically_normal();
  if (failed) {
    *error = "virtual board: the state directory \"" + dir.string() +
             "\" cannot be resolved: " + failed.message();
    return nullptr;
  }
  std::unique_ptr<BoardState> state(new BoardState(absolute));
  if (!state->OpenDir(error) || !state->Lock(error)) return nullptr;
  state->RemoveStaleTemporaries();

  // Check every file that is there before making the missing ones, so that a
  // damaged board is not half re-created.
  bool have_flash = false, have_eeprom = false, have_fuses = false, have_events = false;
  if (!state->Exists(kFlashFile, &have_flash, error) ||
      !state->Exists(kEepromFile, &have_eeprom, error) ||
      !state->Exists(kFusesFile, &have_fuses, error) ||
      !state->Exists(kEventsFile, &have_events, error)) {
    return nullptr;
  }
  const Present present{have_flash, have_eeprom, have_fuses};
  if (!state->LoadPresent(present, memory, error)) return nullptr;
  std::optional<off_t> whole_lines_end;
  if (have_events && !state->CheckEventsTail(&whole_lines_end, error)) return nullptr;

  if (!state->MakeMissing(present, new_fuses, memory, error)) return nullptr;
  if (!state->OpenEvents(/*create_new=*/false, error)) return nullptr;
  if (whole_lines_end && !state->DropUnfinishedLine(*whole_lines_end, error)) return nullptr;
  if (state->events_size_ >= kEventsLogMaxBytes && !state->RotateEvents(error)) return nullptr;
  return state;
}

BoardState::~BoardState() {
  if (lock_fd_ >= 0) ::close(lock_fd_);  // also lets go of the lock
  if (events_fd_ >= 0) ::close(events_fd_);
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

bool BoardState::OpenDir(std::string* error) {
  const std::string name = dir_.string();
  struct stat st {};
  if (::lstat(dir_.c_str(), &st) != 0 && errno == ENOENT) {
    // A new board: its parents as the user's umask makes them, DIR itself
    // writable by its owner only (whatever the umask lets others do).
    std::error_code ec;
    fs::create_directories(dir_.parent_path(), ec);
    if (ec || (::mkdir(dir_.c_str(), kDirMode) != 0 && errno != EEXIST)) {
      *error = name + ": cannot create the board's state directory: " +
               (ec ? ec.message() : std::string(std::strerror(errno)));
      return false;
    }
  }
  dir_fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) {
    *error = errno == ENOTDIR ? name + ": not a directory"
                              : SystemError(dir_, "cannot open the board's state directory");
    return false;
  }
  if (::fstat(dir_fd_, &st) != 0) {
    *error = SystemError(dir_, "cannot open the board's state directory");
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    *error = name + ": owned by user " + std::to_string(st.st_uid) + ", not by this user (" +
             std::to_string(::geteuid()) +
             "): the virtual board keeps its state only in a directory of its own user";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    *error = name + ": writable by others (mode " + ModeText(st.st_mode) +
             ") and without the sticky bit, so anyone could replace the board's files; "
             "refused (chmod go-w, or the sticky bit, makes it usable)";
    return false;
  }
  // New, empty, or a board's: anything else is not the board's to fill.
  const int list_fd = ::dup(dir_fd_);
  DIR* list = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
  if (list == nullptr) {
    if (list_fd >= 0) ::close(list_fd);
    *error = SystemError(dir_, "cannot list the board's state directory");
    return false;
  }
  bool empty = true, board = false;
  while (const dirent* entry = ::readdir(list)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    empty = false;
    for (const char* file : kBoardFiles) board = board || entry_name == file;
  }
  ::closedir(list);
  if (!empty && !board) {
    *error = name +
             ": neither empty nor a virtual board's directory (it holds none of flash.bin, "
             "eeprom.bin, fuses.txt, events.log, board.lock); the board makes its files only in "
             "a new or empty directory, or in its own";
    return false;
  }
  return true;
}

bool BoardState::Lock(std::string* error) {
  const fs::path lock = PathOf(kLockFile);
  lock_fd_ = ::openat(dir_fd_, kLockFile, O_RDWR | O_CREAT | O_NONBLOCK | kOpenFlags, kFileMode);
  if (lock_fd_ < 0) {
    *error = OpenFailed(kLockFile, "cannot be opened");
    return false;
  }
  struct stat st {};
  if (!CheckOpened(lock_fd_, kLockFile, &st, error)) return false;
  int locked;
  do {
    locked = ::flock(lock_fd_, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno != EWOULDBLOCK) {
      *error = SystemError(lock, "cannot be locked");
      return false;
    }
    std::vector<char> holder;
    Stamp ignored;
    std::string unread;
    ReadWhole(kLockFile, &holder, &ignored, &unread);
    std::string pid(holder.begin(), holder.end());
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    *error = dir_.string() + ": the virtual board is in use by " +
             (pid.empty() ? std::string("another process") : "process " + pid) + " (it holds " +
             kLockFile + ")";
    return false;
  }
  // The holder's process id, for the message another process gives.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lock_fd_, 0) == 0) WriteAll(lock_fd_, pid.data(), pid.size());
  return true;
}

bool BoardState::Exists(const char* name, bool* exists, std::string* error) const {
  struct stat st {};
  *exists = ::fstatat(dir_fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!*exists) return true;
  if (S_ISLNK(st.st_mode)) {
    *error = SystemError(PathOf(name), "refused", ELOOP) + kLeftAlone;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = PathOf(name).string() + ": not a regular file" + kLeftAlone;
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    *error = NotOwned(name, st.st_uid);
    return false;
  }
  return true;
}

// Reads a whole regular file; `stamp` gets its identity at the time of reading.
bool BoardState::ReadWhole(const char* name, std::vector<char>* data, Stamp* stamp,
                           std::string* error) const {
  const fs::path path = PathOf(name);
  const int fd = ::openat(dir_fd_, name, O_RDONLY | O_NONBLOCK | kOpenFlags);
  if (fd < 0) {
    *error = OpenFailed(name, "cannot be read");
    return false;
  }
  struct stat st {};
  if (!CheckOpened(fd, name, &st, error)) {
    ::close(fd);
    return false;
  }
  data->resize(static_cast<std::size_t>(st.st_size));
  const bool read = ReadAll(fd, data);
  const int err = errno;
  ::close(fd);
  if (!read) {
    *error = SystemError(path, "cannot be read", err);
    return false;
  }
  *stamp = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  return true;
}

bool BoardState::CheckEventsTail(std::optional<off_t>* whole_lines_end, std::string* error) const {
  const fs::path path = PathOf(kEventsFile);
  const int fd = ::openat(dir_fd_, kEventsFile, O_RDONLY | O_NONBLOCK | kOpenFlags);
  if (fd < 0) {
    *error = OpenFailed(kEventsFile, "cannot be read");
    return false;
  }
  struct stat st {};
  if (!CheckOpened(fd, kEventsFile, &st, error)) {
    ::close(fd);
    return false;
  }
  // Where its whole lines end. A last line without its line end (a crash, or
  // an older version on a full disk) is looked for from the end back, block
  // by block: only a damaged log costs more than its tail to open.
  off_t end = st.st_size;
  std::vector<char> block(kLineEndSearchBytes);
  bool read = true;
  while (end > 0) {
    const off_t from = end > static_cast<off_t>(block.size()) ? end - block.size() : 0;
    const auto count = static_cast<std::size_t>(end - from);
    const ssize_t n = ::pread(fd, block.data(), count, from);
    if (n != static_cast<ssize_t>(count)) {
      read = false;
      break;
    }
    const std::string_view text(block.data(), count);
    if (end == st.st_size && text.back() == '\n') break;
    const std::size_t last = text.rfind('\n');
    if (last != std::string_view::npos) {
      end = from + static_cast<off_t>(last) + 1;
      break;
    }
    end = from;
  }
  // Only the last whole lines are checked: a long log costs no more to open
  // than a short one.
  const off_t from = end > static_cast<off_t>(kEventsTailBytes) ? end - kEventsTailBytes : 0;
  std::vector<char> data(static_cast<std::size_t>(end - from));
  read = read && ::pread(fd, data.data(), data.size(), from) == static_cast<ssize_t>(data.size());
  const int err = errno;
  ::close(fd);
  if (!read) {
    *error = SystemError(path, "cannot be read", err);
    return false;
  }
  std::string_view text(data.data(), data.size());
  auto offset = static_cast<std::size_t>(from);
  if (from > 0) {
    // The first line read may be the end of a longer one.
    const std::size_t first_end = text.find('\n');
    const std::size_t skip = first_end == std::string_view::npos ? text.size() : first_end + 1;
    text.remove_prefix(skip);
    offset += skip;
  }
  while (!text.empty()) {
    const std::size_t line_end = text.find('\n');
    if (!IsEventLine(text.substr(0, line_end))) {
      *error = path.string() + ": the line at byte " + std::to_string(offset) +
               " is not a board event (damaged or not this board's log)" + kLeftAlone;
      return false;
    }
    text.remove_prefix(line_end + 1);
    offset += line_end + 1;
  }
  if (end != st.st_size) *whole_lines_end = end;
  return true;
}

bool BoardState::DropUnfinishedLine(off_t whole_lines_end, std::string* error) {
  const auto dropped = static_cast<std::size_t>(events_size_) - whole_lines_end;
  if (::ftruncate(events_fd_, whole_lines_end) != 0) {
    *error = SystemError(PathOf(kEventsFile), "cannot drop its unfinished last line");
    return false;
  }
  events_size_ = static_cast<std::size_t>(whole_lines_end);
  note_ = PathOf(kEventsFile).string() + ": its last line had no line end (" +
          std::to_string(dropped) + " bytes from byte " + std::to_string(whole_lines_end) +
          ", left by a crash or a full disk) and has been dropped";
  return true;
}

void BoardState::RemoveStaleTemporaries() {
  // Only this process saves in DIR while it holds the lock, so a temporary
  // file of a process that has gone was left by a kill in the middle of a save.
  const int list_fd = ::dup(dir_fd_);
  DIR* list = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
  if (list == nullptr) {
    if (list_fd >= 0) ::close(list_fd);
    return;
  }
  ::rewinddir(list);  // the descriptor shares its place with the one listed before
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(list)) {
    pid_t pid = 0;
    if (!IsTemporaryName(entry->d_name, &pid) || !ProcessIsGone(pid)) continue;
    struct stat st {};
    if (::fstatat(dir_fd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid()) {
      stale.emplace_back(entry->d_name);
    }
  }
  ::closedir(list);
  for (const std::string& name : stale) ::unlinkat(dir_fd_, name.c_str(), 0);
}

bool BoardState::StampOf(const char* name, Stamp* stamp, std::string* error) const {
  struct stat st {};
  if (::fstatat(dir_fd_, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    *error = SystemError(PathOf(name), "cannot be read");
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = S_ISLNK(st.st_mode) ? SystemError(PathOf(name), "refused", ELOOP) + kLeftAlone
                                 : PathOf(name).string() + ": not a regular file" + kLeftAlone;
    return false;
  }
  *stamp = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  return true;
}

bool BoardState::Replace(const char* name, const void* data, std::size_t size, Stamp* stamp,
                         std::string* error) {
  const fs::path path = PathOf(name);
  // A name of its own, made new here: never a file or link someone left.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = "." + std::string(name) + "." + std::to_string(::getpid()) + "." +
           std::to_string(attempt) + ".tmp";
    fd = ::openat(dir_fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, kFileMode);
    if (fd < 0 && (errno != EEXIST || attempt + 1 >= kTempNameTries)) {
      *error = SystemError(path, "cannot be saved");
      *stamp = {};  // what is in memory is not on disk: load it again
      return false;
    }
  }
  struct stat st {};
  bool ok = WriteAll(fd, static_cast<const char*>(data), size) && ::fstat(fd, &st) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::renameat(dir_fd_, temp.c_str(), dir_fd_, name) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    *error = SystemError(path, "cannot be saved", err);
    ::unlinkat(dir_fd_, temp.c_str(), 0);
    *stamp = {};
    return false;
  }
  *stamp = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  return true;
}

bool BoardState::OpenEvents(bool create_new, std::string* error) {
  const int flags =
      O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | kOpenFlags | (create_new ? O_EXCL : 0);
  events_fd_ = ::openat(dir_fd_, kEventsFile, flags, kFileMode);
  if (events_fd_ < 0) {
    *error = OpenFailed(kEventsFile, "cannot be opened");
    return false;
  }
  struct stat st {};
  if (!CheckOpened(events_fd_, kEventsFile, &st, error)) return false;
  events_size_ = static_cast<std::size_t>(st.st_size);
  return true;
}

bool BoardState::RotateEvents(std::string* error) {
  if (::renameat(dir_fd_, kEventsFile, dir_fd_, kOldEventsFile) != 0) {
    *error = SystemError(PathOf(kEventsFile), "cannot be moved to events.log.1");
    return false;
  }
  ::close(events_fd_);
  events_fd_ = -1;
  return OpenEvents(/*create_new=*/true, error);
}

bool BoardState::AppendEvent(const std::string& line, std::string* error) {
  const std::string text = line + "\n";
  if (events_fd_ < 0) {
    *error = PathOf(kEventsFile).string() + ": cannot be appended to: it could not be opened";
    return false;
  }
  if (events_size_ + text.size() > kEventsLogMaxBytes && !RotateEvents(error)) return false;
  // The whole line or none: what a full disk took of it is cut off again.
  if (!WriteAll(events_fd_, text.data(), text.size())) {
    *error = SystemError(PathOf(kEventsFile), "cannot be appended to");
    if (::ftruncate(events_fd_, static_cast<off_t>(events_size_)) != 0) {
      *error += "; its unfinished last line could not be cut off (" +
                std::string(std::strerror(errno)) + "), the next open drops it";
    }
    return false;
  }
  events_size_ += text.size();
  return true;
}

}  // namespace pelorin::sim
