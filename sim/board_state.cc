#include "sim/board_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace pelorin::sim {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLeftAlone = "; the file is left as it is";
constexpr mode_t kFileMode = 0644;

std::string SystemError(const fs::path& path, const char* what) {
  return path.string() + ": " + what + ": " + std::strerror(errno);
}

bool ParseHexByte(std::string_view text, std::uint8_t* value) {
  if (text.size() != 4 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  int result = 0;
  for (char c : text.substr(2)) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    result = result * 16 + digit;
  }
  *value = static_cast<std::uint8_t>(result);
  return true;
}

// Reads a whole regular file; `stamp` gets its identity at the time of reading.
template <typename Stamp>
bool ReadWhole(const fs::path& path, std::vector<char>* data, Stamp* stamp, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = SystemError(path, "cannot be read");
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = path.string() + ": not a regular file" + kLeftAlone;
    return false;
  }
  data->resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < data->size()) {
    ssize_t n = ::read(fd, data->data() + done, data->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  data->resize(done);
  ::close(fd);
  *stamp = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  return true;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Whether `path` names something; an error when it is there but not a file.
bool Exists(const fs::path& path, bool* exists, std::string* error) {
  std::error_code ec;
  fs::file_status status = fs::symlink_status(path, ec);
  *exists = fs::exists(status);
  if (*exists && !fs::is_regular_file(fs::status(path, ec))) {
    *error = path.string() + ": not a regular file" + kLeftAlone;
    return false;
  }
  return true;
}

}  // namespace

std::string FusesLine(const Fuses& fuses) {
  char text[64];
  std::snprintf(text, sizeof text, "low 0x%02X high 0x%02X extended 0x%02X lock 0x%02X", fuses.low,
                fuses.high, fuses.extended, fuses.lock);
  return text;
}

std::optional<Fuses> ParseFusesLine(std::string_view text) {
  if (text.ends_with("\r\n")) {
    text.remove_suffix(2);
  } else if (text.ends_with('\n')) {
    text.remove_suffix(1);
  }
  // "low 0xXX high 0xXX extended 0xXX lock 0xXX": fixed words, four bytes.
  constexpr std::string_view kWords[] = {"low ", " high ", " extended ", " lock "};
  Fuses fuses;
  std::uint8_t* values[] = {&fuses.low, &fuses.high, &fuses.extended, &fuses.lock};
  for (int i = 0; i < 4; ++i) {
    if (!text.starts_with(kWords[i])) return std::nullopt;
    text.remove_prefix(kWords[i].size());
    if (text.size() < 4 || !ParseHexByte(text.substr(0, 4), values[i])) return std::nullopt;
    text.remove_prefix(4);
  }
  if (!text.empty()) return std::nullopt;
  return fuses;
}

bool IsEventLine(std::string_view line) {
  constexpr std::string_view kPrefixes[] = {"page ",          "fuse low ", "fuse high ",
                                            "fuse extended ", "lock ",     "violation: "};
  if (line == "enable" || line == "erase" || line == "release") return true;
  for (std::string_view prefix : kPrefixes) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

bool BoardState::Stamp::operator==(const Stamp& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

std::unique_ptr<BoardState> BoardState::Open(const fs::path& dir, const Fuses& new_fuses,
                                             ChipMemory* memory, std::string* error) {
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
    *error = dir.string() + ": not a directory";
    return nullptr;
  }
  fs::create_directories(dir, ec);
  if (ec) {
    *error = dir.string() + ": cannot create the board's state directory: " + ec.message();
    return nullptr;
  }
  std::unique_ptr<BoardState> state(new BoardState(dir));
  if (!state->Lock(error)) return nullptr;

  // Check every file that is there before making the missing ones, so that a
  // damaged board is not half re-created.
  bool have_flash = false, have_fuses = false, have_events = false;
  if (!Exists(state->PathOf(kFlashFile), &have_flash, error) ||
      !Exists(state->PathOf(kFusesFile), &have_fuses, error) ||
      !Exists(state->PathOf(kEventsFile), &have_events, error)) {
    return nullptr;
  }
  if (have_flash && !state->LoadFlash(memory, error)) return nullptr;
  if (have_fuses && !state->LoadFuses(memory, error)) return nullptr;
  if (have_events) {
    const fs::path path = state->PathOf(kEventsFile);
    std::vector<char> data;
    Stamp ignored;
    if (!ReadWhole(path, &data, &ignored, error)) return nullptr;
    std::string_view text(data.data(), data.size());
    int number = 1;
    while (!text.empty()) {
      std::size_t end = text.find('\n');
      if (end == std::string_view::npos || !IsEventLine(text.substr(0, end))) {
        *error = path.string() + ": line " + std::to_string(number) +
                 " is not a board event (damaged or not this board's log)" + kLeftAlone;
        return nullptr;
      }
      text.remove_prefix(end + 1);
      ++number;
    }
  }

  if (!have_flash) {
    memory->flash.assign(kFlashBytes, 0xFF);
    if (!state->SaveFlash(*memory, error)) return nullptr;
  }
  if (!have_fuses) {
    memory->fuses = new_fuses;
    if (!state->SaveFuses(new_fuses, error)) return nullptr;
  }
  const fs::path events = state->PathOf(kEventsFile);
  state->events_fd_ = ::open(events.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
  if (state->events_fd_ < 0) {
    *error = SystemError(events, "cannot be opened");
    return nullptr;
  }
  return state;
}

BoardState::~BoardState() {
  if (lock_fd_ >= 0) ::close(lock_fd_);  // also lets go of the lock
  if (events_fd_ >= 0) ::close(events_fd_);
}

bool BoardState::Lock(std::string* error) {
  const fs::path lock = PathOf(kLockFile);
  lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
  if (lock_fd_ < 0) {
    *error = SystemError(lock, "cannot be opened");
    return false;
  }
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
    ReadWhole(lock, &holder, &ignored, &unread);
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

bool BoardState::LoadFlash(ChipMemory* memory, std::string* error) {
  const fs::path path = PathOf(kFlashFile);
  std::vector<char> data;
  if (!ReadWhole(path, &data, &flash_stamp_, error)) return false;
  if (data.size() != kFlashBytes) {
    *error = path.string() + ": " + std::to_string(data.size()) +
             " bytes, but the board's flash has " + std::to_string(kFlashBytes) + kLeftAlone;
    flash_stamp_ = {};
    return false;
  }
  memory->flash.assign(data.begin(), data.end());
  return true;
}

bool BoardState::LoadFuses(ChipMemory* memory, std::string* error) {
  const fs::path path = PathOf(kFusesFile);
  std::vector<char> data;
  if (!ReadWhole(path, &data, &fuses_stamp_, error)) return false;
  std::optional<Fuses> fuses = ParseFusesLine(std::string_view(data.data(), data.size()));
  if (!fuses) {
    *error = path.string() + ": not a fuse line (\"low 0xXX high 0xXX extended 0xXX lock 0xXX\")" +
             kLeftAlone;
    fuses_stamp_ = {};
    return false;
  }
  memory->fuses = *fuses;
  return true;
}

bool BoardState::Refresh(ChipMemory* memory, std::string* error) {
  struct stat st {};
  const fs::path flash = PathOf(kFlashFile);
  if (::stat(flash.c_str(), &st) != 0) {
    *error = SystemError(flash, "cannot be read");
    return false;
  }
  if (!(Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim} == flash_stamp_) &&
      !LoadFlash(memory, error)) {
    return false;
  }
  const fs::path fuses = PathOf(kFusesFile);
  if (::stat(fuses.c_str(), &st) != 0) {
    *error = SystemError(fuses, "cannot be read");
    return false;
  }
  if (!(Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim} == fuses_stamp_) &&
      !LoadFuses(memory, error)) {
    return false;
  }
  return true;
}

bool BoardState::Replace(const char* name, const void* data, std::size_t size, Stamp* stamp,
                         std::string* error) {
  const fs::path path = PathOf(name);
  const fs::path temp =
      PathOf(("." + std::string(name) + "." + std::to_string(::getpid()) + ".tmp").c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (fd < 0) {
    *error = SystemError(temp, "cannot be written");
    return false;
  }
  struct stat st {};
  bool ok = WriteAll(fd, static_cast<const char*>(data), size) && ::fstat(fd, &st) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    *error = SystemError(path, "cannot be saved");
    ::unlink(temp.c_str());
    return false;
  }
  *stamp = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  return true;
}

bool BoardState::SaveFlash(const ChipMemory& memory, std::string* error) {
  return Replace(kFlashFile, memory.flash.data(), memory.flash.size(), &flash_stamp_, error);
}

bool BoardState::SaveFuses(const Fuses& fuses, std::string* error) {
  const std::string line = FusesLine(fuses) + "\n";
  return Replace(kFusesFile, line.data(), line.size(), &fuses_stamp_, error);
}

bool BoardState::AppendEvent(const std::string& line, std::string* error) {
  const std::string text = line + "\n";
  // One write per line: the log never holds half a line.
  if (!WriteAll(events_fd_, text.data(), text.size())) {
    *error = SystemError(PathOf(kEventsFile), "cannot be appended to");
    return false;
  }
  return true;
}

}  // namespace pelorin::sim
