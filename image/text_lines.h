// Reading a text file line by line, the way every text file of the tool is
// read.
//
// Owns nothing but a position in text the caller holds. A line ends at a
// carriage return (a line feed right after it belongs to that line end) or at
// a line feed alone; a character of code 26 ends the file; every read past the
// end gives an empty line. Never touches the file system: the caller reads the
// file's bytes first.
#ifndef PELORIN_IMAGE_TEXT_LINES_H_
#define PELORIN_IMAGE_TEXT_LINES_H_

#include <string_view>

namespace pelorin::image {

inline constexpr char kEndOfFileChar = 26;

class TextLines {
 public:
  // `text` must outlive the reader and the lines it gives.
  explicit TextLines(std::string_view text);

  // The next line, without its line end.
  std::string_view Next();
  // Number of the line the last Next gave, from 1 (reads past the end count on).
  int number() const { return number_; }
  // True when the last Next found the end of the file.
  bool past_end() const { return past_end_; }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
  int number_ = 0;
  bool past_end_ = false;
};

}  // namespace pelorin::image

#endif  // PELORIN_IMAGE_TEXT_LINES_H_
