// The board's state directory on Windows, for the test adapter: the same
// files and formats as on POSIX (posix/board_state.cc), written in binary
// mode. board.lock is held open with no sharing, which turns away a second
// process on the same directory. flash.bin and fuses.txt are replaced whole
// through a new temporary file and MoveFileExA. The POSIX checks of owner
// and permissions have no counterpart here: the directory is the test's own.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "sim/board_state.h"

namespace pelorin::sim {
namespace {

namespace fs = std::filesystem;

constexpr int kTempNameTries = 100;

std::string SystemError(const fs::path& path, const char* what, int err = errno) {
  return path.string() + ": " + what + ": " + std::strerror(err);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const int n = ::_write(fd, data + done, static_cast<unsigned>(size - done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool BoardState::Stamp::operator==(const Stamp& other) const {
  return size == other.size && modified.tv_sec == other.modified.tv_sec &&
         modified.tv_nsec == other.modified.tv_nsec;
}

std::unique_ptr<BoardState> BoardState::Open(const fs::path& dir, const Fuses& new_fuses,
                                             ChipMemory* memory, std::string* error) {
  if (!dir.is_absolute()) {
    *error = "virtual board: the state directory \"" + dir.string() +
             "\" is not an absolute path: DIR must begin with a drive, as in Z:\\";
    return nullptr;
  }
  std::unique_ptr<BoardState> state(new BoardState(dir));
  std::error_code made;
  fs::create_directories(dir, made);
  if (made || !state->Lock(error)) {
    if (made) *error = dir.string() + ": cannot be made: " + made.message();
    return nullptr;
  }
  bool have_flash = false, have_eeprom = false, have_fuses = false;
  if (!state->Exists(kFlashFile, &have_flash, error) ||
      !state->Exists(kEepromFile, &have_eeprom, error) ||
      !state->Exists(kFusesFile, &have_fuses, error)) {
    return nullptr;
  }
  const Present present{have_flash, have_eeprom, have_fuses};
  if (!state->LoadPresent(present, memory, error)) return nullptr;
  if (!state->MakeMissing(present, new_fuses, memory, error)) return nullptr;
  if (!state->OpenEvents(/*create_new=*/false, error)) return nullptr;
  return state;
}

BoardState::~BoardState() {
  if (lock_fd_ >= 0) ::_close(lock_fd_);
  if (events_fd_ >= 0) ::_close(events_fd_);
}

bool BoardState::Lock(std::string* error) {
  const std::string path = PathOf(kLockFile).string();
  if (::_sopen_s(&lock_fd_, path.c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYRW,
                 _S_IREAD | _S_IWRITE) != 0) {
    lock_fd_ = -1;
    *error = "virtual board: " + dir_.string() + " is in use by another process (" + path + ")";
    return false;
  }
  const std::string pid = std::to_string(::_getpid()) + "\n";
  WriteAll(lock_fd_, pid.data(), pid.size());
  return true;
}

bool BoardState::Exists(const char* name, bool* exists, std::string* error) const {
  std::error_code failed;
  const fs::file_status status = fs::status(PathOf(name), failed);
  *exists = fs::exists(status);
  if (*exists && !fs::is_regular_file(status)) {
    *error = PathOf(name).string() + ": not a regular file" + kLeftAlone;
    return false;
  }
  return true;
}

bool BoardState::StampOf(const char* name, Stamp* stamp, std::string* error) const {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const std::string path = PathOf(name).string();
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    *error = SystemError(PathOf(name), "cannot be read", ENOENT);
    return false;
  }
  const std::uint64_t ticks = (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                              data.ftLastWriteTime.dwLowDateTime;
  *stamp = {};
  stamp->size = static_cast<off_t>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
  stamp->modified.tv_sec = static_cast<time_t>(ticks / 10'000'000);
  stamp->modified.tv_nsec = static_cast<long>(ticks % 10'000'000 * 100);
  return true;
}

bool BoardState::ReadWhole(const char* name, std::vector<char>* data, Stamp* stamp,
                           std::string* error) const {
  if (!StampOf(name, stamp, error)) return false;
  std::ifstream in(PathOf(name), std::ios::binary);
  if (!in) {
    *error = SystemError(PathOf(name), "cannot be read");
    *stamp = {};
    return false;
  }
  data->assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

bool BoardState::Replace(const char* name, const void* data, std::size_t size, Stamp* stamp,
                         std::string* error) {
  const fs::path path = PathOf(name);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = PathOf(("." + std::string(name) + "." + std::to_string(::_getpid()) + "." +
                   std::to_string(attempt) + ".tmp")
                      .c_str())
               .string();
    if (::_sopen_s(&fd, temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYRW,
                   _S_IREAD | _S_IWRITE) != 0) {
      fd = -1;
      if (errno != EEXIST || attempt + 1 >= kTempNameTries) {
        *error = SystemError(path, "cannot be saved");
        *stamp = {};
        return false;
      }
    }
  }
  bool ok = WriteAll(fd, static_cast<const char*>(data), size);
  ok = ::_close(fd) == 0 && ok;
  ok = ok && ::MoveFileExA(temp.c_str(), path.string().c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  if (!ok) {
    *error = SystemError(path, "cannot be saved", EIO);
    ::DeleteFileA(temp.c_str());
    *stamp = {};
    return false;
  }
  return StampOf(name, stamp, error);
}

bool BoardState::OpenEvents(bool create_new, std::string* error) {
  const std::string path = PathOf(kEventsFile).string();
  const int flags = _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | (create_new ? _O_EXCL : 0);
  if (::_sopen_s(&events_fd_, path.c_str(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) {
    events_fd_ = -1;
    *error = SystemError(PathOf(kEventsFile), "cannot be opened");
    return false;
  }
  events_size_ = static_cast<std::size_t>(::_filelengthi64(events_fd_));
  return true;
}

bool BoardState::RotateEvents(std::string* error) {
  ::_close(events_fd_);
  events_fd_ = -1;
  if (!::MoveFileExA(PathOf(kEventsFile).string().c_str(), PathOf(kOldEventsFile).string().c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
    *error = SystemError(PathOf(kEventsFile), "cannot be moved to events.log.1", EIO);
    return false;
  }
  return OpenEvents(/*create_new=*/true, error);
}

bool BoardState::AppendEvent(const std::string& line, std::string* error) {
  const std::string text = line + "\n";
  if (events_fd_ < 0) {
    *error = PathOf(kEventsFile).string() + ": cannot be appended to: it could not be opened";
    return false;
  }
  if (events_size_ + text.size() > kEventsLogMaxBytes && !RotateEvents(error)) return false;
  if (!WriteAll(events_fd_, text.data(), text.size())) {
    *error = SystemError(PathOf(kEventsFile), "cannot be appended to");
    return false;
  }
  events_size_ += text.size();
  return true;
}

}  // namespace pelorin::sim
