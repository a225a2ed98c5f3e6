#include "image/output_file.h"

#include "image/file_name.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <random>

#include "image/output_file_platform.h"

namespace pelorin::image {
namespace {

namespace fs = std::filesystem;

// Names tried for the temporary before the write gives up: each taken one
// (planted or left by another run) is skipped, never opened.
constexpr int kTempNameTries = 100;

// The temporary being written, for RemoveTemporaryForExit: its name, or
// empty. Long names are not kept (such a temporary stays after a second
// stop signal).
constexpr std::size_t kKeptNameChars = 4096;
fs::path::value_type kept_temp[kKeptNameChars] = {};
std::atomic<int> temp_kept{0};  // lock-free: the handler may read it on any thread

void KeepTemp(const fs::path& temp) {
  temp_kept = 0;
  const fs::path::string_type& name = temp.native();
  if (name.size() >= kKeptNameChars) return;
  std::copy(name.begin(), name.end(), kept_temp);
  kept_temp[name.size()] = 0;
  temp_kept = 1;
}

const char* const kNotRegular = "it exists and is not a regular file";
const char* const kLink = "it is a symbolic link";

// FILE's folder, "." for a bare name.
fs::path FolderOf(const fs::path& path) {
  return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

// ".NAME.PID-RANDOM.tmp": hidden, beside FILE, unique to this process and try.
fs::path TempName(const fs::path& path, std::mt19937_64& random) {
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  return FolderOf(path) /
         FileName("." + FileNameText(path.filename()) + "." +
                  std::to_string(platform::ProcessNumber()) + "-" + suffix + ".tmp");
}

// Why FILE is refused, or nothing when it may be written.
bool Refused(platform::PathKind kind, std::string* reason) {
  switch (kind) {
    case platform::PathKind::kLink:
      *reason = kLink;
      return true;
    case platform::PathKind::kOther:
      *reason = kNotRegular;
      return true;
    case platform::PathKind::kUnknown:
      return true;  // the reason is set
    case platform::PathKind::kMissing:
    case platform::PathKind::kRegular:
      return false;
  }
  return true;
}

}  // namespace

OutputFile::~OutputFile() {
  Discard();
}

void OutputFile::Discard() {
  if (handle_ != platform::kNoHandle) {
    std::string ignored;
    platform::Close(handle_, &ignored);
    handle_ = platform::kNoHandle;
  }
  if (!temp_.empty()) {
    temp_kept = 0;
    platform::Remove(temp_);
  }
  temp_.clear();
  prepared_ = false;
}

void RemoveTemporaryForExit() {
  if (temp_kept != 0) platform::RemoveForExit(kept_temp);
}

bool OutputFile::Prepare(const fs::path& path, std::string* reason) {
  Discard();
  to_standard_output_ = path == fs::path(kStandardOutputName);
  if (to_standard_output_) {
    prepared_ = true;
    return true;
  }
  if (path.empty()) {
    *reason = "the name is empty";
    return false;
  }
  if (!path.has_filename()) {
    *reason = "the name ends in a separator, so it names a folder, not a file";
    return false;
  }
  unsigned mode = 0;
  const platform::PathKind kind = platform::Inspect(path, &mode, reason);
  if (Refused(kind, reason)) return false;
  target_ = path;
  target_existed_ = kind == platform::PathKind::kRegular;
  std::random_device seed;
  std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    const fs::path temp = TempName(path, random);
    switch (platform::CreateNew(temp, target_existed_, &handle_, reason)) {
      case platform::CreateResult::kCreated:
        temp_ = temp;
        KeepTemp(temp);
        prepared_ = true;
        return true;
      case platform::CreateResult::kExists:
        continue;
      case platform::CreateResult::kFailed:
        return false;
    }
  }
  *reason = "no free temporary name beside it";
  return false;
}

bool OutputFile::Commit(std::span<const std::uint8_t> data, std::string* reason) {
  if (!prepared_) {
    *reason = "no file prepared";
    return false;
  }
  prepared_ = false;
  if (to_standard_output_) {
    std::fflush(stdout);  // what the program printed before goes first
    return platform::WriteStandardOutput(data, reason);
  }
  bool ok = platform::WriteAll(handle_, data, reason) && platform::Sync(handle_, reason);
  // FILE is looked at again: what it became while the board was read counts.
  unsigned mode = 0;
  const platform::PathKind kind =
      ok ? platform::Inspect(target_, &mode, reason) : platform::PathKind::kMissing;
  if (ok && Refused(kind, reason)) ok = false;
  if (ok && kind == platform::PathKind::kRegular) ok = platform::SetMode(handle_, mode, reason);
  const std::intptr_t handle = handle_;
  handle_ = platform::kNoHandle;
  std::string close_reason;
  if (!platform::Close(handle, &close_reason) && ok) {
    ok = false;
    *reason = close_reason;
  }
  ok = ok && platform::Replace(temp_, target_, reason);
  temp_kept = 0;
  if (!ok) platform::Remove(temp_);
  temp_.clear();
  return ok;
}

bool OutputFile::Commit(std::string_view text, std::string* reason) {
  return Commit(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), reason);
}

bool WriteFileWhole(const fs::path& path, std::span<const std::uint8_t> data, std::string* reason) {
  OutputFile file;
  return file.Prepare(path, reason) && file.Commit(data, reason);
}

bool WriteFileWhole(const fs::path& path, std::string_view text, std::string* reason) {
  OutputFile file;
  return file.Prepare(path, reason) && file.Commit(text, reason);
}

}  // namespace pelorin::image
