// The platform calls behind OutputFile (image/output_file.h), one file per
// platform: posix/output_file.cc (open, fsync, rename), win32/output_file.cc
// (CreateFileW, FlushFileBuffers, MoveFileExW). Only OutputFile calls them;
// they hold no rule of their own beyond what the call does.
#ifndef PELORIN_IMAGE_OUTPUT_FILE_PLATFORM_H_
#define PELORIN_IMAGE_OUTPUT_FILE_PLATFORM_H_

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace pelorin::image::platform {

inline constexpr std::intptr_t kNoHandle = -1;

enum class PathKind {
  kMissing,  // nothing of that name (its folder may be missing too)
  kRegular,
  kLink,     // a symbolic link or another reparse point, whatever it points at
  kOther,    // a folder, a FIFO, a device, a socket
  kUnknown,  // cannot be looked at: the reason says why
};

// What `path` itself is (a link is not followed); its permission bits in
// `*mode` for a regular file.
PathKind Inspect(const std::filesystem::path& path, unsigned* mode, std::string* reason);

enum class CreateResult { kCreated, kExists, kFailed };
// Creates `path` new for writing, failing when anything of that name exists
// (a link included). `owner_only` makes it readable by its owner alone until
// SetMode.
CreateResult CreateNew(const std::filesystem::path& path, bool owner_only, std::intptr_t* handle,
                       std::string* reason);
bool WriteAll(std::intptr_t handle, std::span<const std::uint8_t> data, std::string* reason);
// Flushes the data to the disk.
bool Sync(std::intptr_t handle, std::string* reason);
bool SetMode(std::intptr_t handle, unsigned mode, std::string* reason);
bool Close(std::intptr_t handle, std::string* reason);
// Renames `from` over `to` in one step, then syncs their folder where the
// platform can.
bool Replace(const std::filesystem::path& from, const std::filesystem::path& to,
             std::string* reason);
void Remove(const std::filesystem::path& path);
// The same from a signal handler, for a name given as the platform's
// characters.
void RemoveForExit(const std::filesystem::path::value_type* name);
bool WriteStandardOutput(std::span<const std::uint8_t> data, std::string* reason);
// A number no other running process gives.
std::uint64_t ProcessNumber();

}  // namespace pelorin::image::platform

#endif  // PELORIN_IMAGE_OUTPUT_FILE_PLATFORM_H_
