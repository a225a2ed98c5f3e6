#include "seams/file_choice.h"

#include <utility>

namespace pelorin::seams {
namespace {

FileChoiceHandler& Handler() {
  static FileChoiceHandler handler;
  return handler;
}

}  // namespace

std::optional<std::string> ChooseFile(const std::string& pattern) {
  if (Handler()) return Handler()(pattern);
  return std::nullopt;
}

FileChoiceHandler SetFileChoiceHandler(FileChoiceHandler handler) {
  return std::exchange(Handler(), std::move(handler));
}

}  // namespace pelorin::seams
