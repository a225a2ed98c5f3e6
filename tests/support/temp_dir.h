// A folder of its own for one test's files, removed with everything in it
// when the test ends; and running a command line in it.
#ifndef PELORIN_TESTS_SUPPORT_TEMP_DIR_H_
#define PELORIN_TESTS_SUPPORT_TEMP_DIR_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` in the folder, as text.
  std::string File(std::string_view name) const { return (path_ / name).string(); }
  // Writes `content` to `name` and returns its path.
  std::string Write(std::string_view name, std::string_view content) const;
  std::string Read(std::string_view name) const;
  std::vector<std::uint8_t> ReadBytes(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

// A whole file as it is on disk ("" when it cannot be read), and writing one.
std::string ReadText(const std::filesystem::path& path);
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteText(const std::filesystem::path& path, const std::string& text);

// Runs `command` through the shell; its exit status (-1 if it did not exit).
int RunCommand(const std::string& command);

// `text` in single quotes for the shell.
std::string ShellQuoted(std::string_view text);

// A user and group id that no account and no group of this machine has, for
// a test (as root) that acts as another user (seteuid, setpriv --reuid=N
// --regid=N): no account is made, so none is left behind, and tests running
// side by side cannot race to make or remove one. Nothing when none is free.
std::optional<unsigned> UnusedUserId();

// Whether RunOnSmallDisk can run here: it needs root, for a mount namespace.
bool SmallDisksWork();
// Runs the shell `script` in a mount namespace of its own, with a new tmpfs
// of `kib` KiB mounted at `mount_point` (an existing folder) for it alone:
// a disk that fills up. Its exit status; what it leaves on the tmpfs is gone
// afterwards.
int RunOnSmallDisk(const std::filesystem::path& mount_point, int kib, const std::string& script);

}  // namespace pelorin::testing

#endif  // PELORIN_TESTS_SUPPORT_TEMP_DIR_H_
