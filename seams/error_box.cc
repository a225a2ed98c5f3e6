#include "seams/error_box.h"

#include <cstdio>
#include <utility>

namespace pelorin::seams {
namespace {

ErrorBoxHandler& Handler() {
  static ErrorBoxHandler handler;
  return handler;
}

}  // namespace

void ShowErrorBox(const std::string& text) {
  if (Handler()) {
    Handler()(text);
    return;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}

ErrorBoxHandler SetErrorBoxHandler(ErrorBoxHandler handler) {
  return std::exchange(Handler(), std::move(handler));
}

}  // namespace pelorin::seams
