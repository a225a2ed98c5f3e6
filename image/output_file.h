// The one way this system writes a file: whole or not at all.
//
// Owns OutputFile and WriteFileWhole, and the rules every file the tool
// writes follows (the flash and EEPROM read-backs, `image`'s OUT, the
// settings file, the window's remembered folder). The bytes go to a new
// temporary file beside FILE, made exclusively (O_EXCL, CREATE_NEW) under a
// unique name and never through a link; the data is synced to the disk, the
// temporary given FILE's permission bits when FILE exists, and only then
// renamed over FILE. An existing FILE that is a symbolic link, a folder, a
// FIFO or a device is refused before anything is opened, so nothing waits on
// it and nothing it points at changes. A full disk, a file size limit (EFBIG:
// the programs ignore SIGXFSZ), a stop or any other failure leaves FILE as it
// was and removes the temporary. "-" names standard output, written as it is.
//
// Prepare comes first, before the board is read: a missing or read-only
// folder, or a refused FILE, is known before anything is touched. Commit
// writes once. The portable rules live in output_file.cc; the platform calls
// in posix/ and win32/ (the wide calls there). Single-threaded per object;
// shows no box and prints nothing.
#ifndef PELORIN_IMAGE_OUTPUT_FILE_H_
#define PELORIN_IMAGE_OUTPUT_FILE_H_

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace pelorin::image {

// The name that means standard output.
inline constexpr std::string_view kStandardOutputName = "-";

class OutputFile {
 public:
  OutputFile() = default;
  // A temporary that was not committed is removed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Checks `path` and makes its temporary; false with `*reason` (the
  // system's words, or why FILE is refused) and nothing left behind.
  bool Prepare(const std::filesystem::path& path, std::string* reason);
  // Writes `data` to the temporary, syncs it and renames it over FILE; false
  // with `*reason`, FILE as it was and the temporary removed. Only after a
  // Prepare that succeeded, and only once.
  bool Commit(std::span<const std::uint8_t> data, std::string* reason);
  bool Commit(std::string_view text, std::string* reason);
  // Removes the temporary now (a stop, a failed read).
  void Discard();

  bool to_standard_output() const { return to_standard_output_; }

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::intptr_t handle_ = -1;
  bool target_existed_ = false;
  bool to_standard_output_ = false;
  bool prepared_ = false;
};

// Removes the temporary of an OutputFile that is neither committed nor
// discarded, as the process is ended at once (a second stop signal): safe
// in a signal handler (one unlink of a name kept ready). One temporary is
// kept at a time: the program's one file being written.
void RemoveTemporaryForExit();

// Prepare and Commit in one: true once `path` holds exactly `data`.
bool WriteFileWhole(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                    std::string* reason);
bool WriteFileWhole(const std::filesystem::path& path, std::string_view text, std::string* reason);

}  // namespace pelorin::image

#endif  // PELORIN_IMAGE_OUTPUT_FILE_H_
