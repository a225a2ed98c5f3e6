// File names as the user types them: UTF-8 text, on every platform. FileName
// makes the path the platform's file calls take (the wide calls on Windows:
// any name a user can type, not only those of the ANSI code page), and
// FileNameText gives a path's name back as UTF-8, for the messages. The
// standard library's char8_t forms do the conversion on both platforms.
#ifndef PELORIN_IMAGE_FILE_NAME_H_
#define PELORIN_IMAGE_FILE_NAME_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace pelorin::image {

inline std::filesystem::path FileName(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string FileNameText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace pelorin::image

#endif  // PELORIN_IMAGE_FILE_NAME_H_
