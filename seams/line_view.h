// The "multi-line text box" seam.
//
// The core writes its listings and receive views through LineView: a count,
// reading, replacing and appending whole lines, and clearing. The window binds
// it over a text box; tests and the command line use VectorLineView. The core
// never assumes more of a view than these five operations.
#ifndef PELORIN_SEAMS_LINE_VIEW_H_
#define PELORIN_SEAMS_LINE_VIEW_H_

#include <string>
#include <utility>
#include <vector>

namespace pelorin::seams {

class LineView {
 public:
  virtual ~LineView() = default;

  // Number of lines; 0 after Clear.
  virtual int Count() const = 0;
  // Line i (from 0); a line outside 0 to Count() - 1 reads as empty.
  virtual std::string Line(int i) const = 0;
  // Replaces line i; does nothing outside 0 to Count() - 1.
  virtual void ReplaceLine(int i, const std::string& text) = 0;
  // Adds a line after the last one.
  virtual void AppendLine(std::string text) = 0;
  virtual void Clear() = 0;
};

// Lines kept in memory, for tests and the command line.
class VectorLineView : public LineView {
 public:
  VectorLineView() = default;
  explicit VectorLineView(std::vector<std::string> lines) : lines_(std::move(lines)) {}

  int Count() const override { return static_cast<int>(lines_.size()); }
  std::string Line(int i) const override;
  void ReplaceLine(int i, const std::string& text) override;
  void AppendLine(std::string text) override { lines_.push_back(std::move(text)); }
  void Clear() override { lines_.clear(); }

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  bool Holds(int i) const { return i >= 0 && i < Count(); }
  std::vector<std::string> lines_;
};

}  // namespace pelorin::seams

#endif  // PELORIN_SEAMS_LINE_VIEW_H_
