// OutputFile's calls on Windows, through the wide calls: GetFileAttributesW,
// CreateFileW(CREATE_NEW), WriteFile, FlushFileBuffers, MoveFileExW. The
// permission bits have no counterpart here: SetMode keeps what the file has.
#include <windows.h>

#include <algorithm>

#include <string>

#include "image/output_file_platform.h"

namespace pelorin::image::platform {
namespace {

namespace fs = std::filesystem;

// The system's words for the failures a user meets; the code for the rest.
bool Failed(std::string* reason, DWORD error = ::GetLastError()) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      *reason = "No such file or directory";
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      *reason = "Permission denied";
      break;
    case ERROR_WRITE_PROTECT:
      *reason = "Read-only file system";
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      *reason = "No space left on device";
      break;
    case ERROR_FILE_TOO_LARGE:
      *reason = "File too large";
      break;
    default:
      *reason = "Windows error " + std::to_string(error);
  }
  return false;
}

HANDLE AsHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

PathKind Inspect(const fs::path& path, unsigned* mode, std::string* reason) {
  *mode = 0;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return PathKind::kMissing;
    Failed(reason, error);
    return PathKind::kUnknown;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::kLink;
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return PathKind::kOther;
  return PathKind::kRegular;
}

CreateResult CreateNew(const fs::path& path, bool /*owner_only*/, std::intptr_t* handle,
                       std::string* reason) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    *handle = reinterpret_cast<std::intptr_t>(file);
    return CreateResult::kCreated;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return CreateResult::kExists;
  Failed(reason, error);
  return CreateResult::kFailed;
}

namespace {

bool WriteAllTo(HANDLE file, std::span<const std::uint8_t> data, std::string* reason) {
  std::size_t done = 0;
  while (done < data.size()) {
    constexpr std::size_t kMaxChunk = 1u << 30;
    const DWORD chunk = static_cast<DWORD>(std::min(data.size() - done, kMaxChunk));
    DWORD written = 0;
    if (!::WriteFile(file, data.data() + done, chunk, &written, nullptr)) return Failed(reason);
    if (written == 0) return Failed(reason, ERROR_DISK_FULL);
    done += written;
  }
  return true;
}

}  // namespace

bool WriteAll(std::intptr_t handle, std::span<const std::uint8_t> data, std::string* reason) {
  return WriteAllTo(AsHandle(handle), data, reason);
}

bool Sync(std::intptr_t handle, std::string* reason) {
  return ::FlushFileBuffers(AsHandle(handle)) || Failed(reason);
}

bool SetMode(std::intptr_t, unsigned, std::string*) {
  return true;
}

bool Close(std::intptr_t handle, std::string* reason) {
  return ::CloseHandle(AsHandle(handle)) || Failed(reason);
}

bool Replace(const fs::path& from, const fs::path& to, std::string* reason) {
  return ::MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
         Failed(reason);
}

void Remove(const fs::path& path) {
  ::DeleteFileW(path.c_str());
}

void RemoveForExit(const fs::path::value_type* name) {
  ::DeleteFileW(name);
}

bool WriteStandardOutput(std::span<const std::uint8_t> data, std::string* reason) {
  return WriteAllTo(::GetStdHandle(STD_OUTPUT_HANDLE), data, reason);
}

std::uint64_t ProcessNumber() {
  return ::GetCurrentProcessId();
}

}  // namespace pelorin::image::platform
