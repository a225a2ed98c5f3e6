#include "seams/error_box.h"

#include <cstdio>
#include <utility>

namespace pelorin::seams {
namespace {

ErrorBoxHandler& Handler() {
  static ErrorBoxHandler handler;
  return handler;
}

ErrorBoxHandler& FollowingHandler() {
  static ErrorBoxHandler handler;
  return handler;
}

}  // namespace

void ShowFollowingFailure(const std::string& text) {
  if (FollowingHandler()) {
    FollowingHandler()(text);
    return;
  }
  ShowErrorBox(text);
}

ErrorBoxHandler SetFollowingFailureHandler(ErrorBoxHandler handler) {
  return std::exchange(FollowingHandler(), std::move(handler));
}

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
