// A folder of its own for one test's files, removed with everything in it
// when the test ends; and running a command line in it.
#ifndef PELORIN_TESTS_SUPPORT_TEMP_DIR_H_
#define PELORIN_TESTS_SUPPORT_TEMP_DIR_H_

#include <cstdint>
#include <filesystem>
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

}  // namespace pelorin::testing

#endif  // PELORIN_TESTS_SUPPORT_TEMP_DIR_H_
