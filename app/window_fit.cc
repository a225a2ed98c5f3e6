#include "app/window_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pelorin::app {
namespace {

// The window's pixels at `scale`, as a toolkit rounds them.
int Scaled(int length, double scale) {
  return static_cast<int>(std::lround(length * scale));
}

std::string ScaleText(double scale) {
  char text[16];
  std::snprintf(text, sizeof text, "%g", scale);
  return text;
}

}  // namespace

bool FitsAt(double scale, Extent window, Margins frame, Extent room) {
  return Scaled(window.width, scale) + frame.left + frame.right <= room.width &&
         Scaled(window.height, scale) + frame.top + frame.bottom <= room.height;
}

double ScaleThatFits(double requested, Extent window, Margins frame, Extent room) {
  if (FitsAt(requested, window, frame, room)) return requested;
  const double lowest = std::min(1.0, requested);
  // The steps below the requested scale: 2 tries 1.75, 1.5, 1.25, 1.
  double scale = std::floor(requested / kScaleStep) * kScaleStep;
  if (scale >= requested) scale -= kScaleStep;
  for (; scale > lowest; scale -= kScaleStep) {
    if (FitsAt(scale, window, frame, room)) return scale;
  }
  return lowest;
}

std::string ScaleChangeText(double requested, double chosen, Extent window, Margins frame,
                            Extent room) {
  const int width = Scaled(window.width, requested) + frame.left + frame.right;
  const int height = Scaled(window.height, requested) + frame.top + frame.bottom;
  std::string text = "at scale " + ScaleText(requested) + " the window with its frame (" +
                     std::to_string(width) + " x " + std::to_string(height) +
                     " pixels) is larger than the screen's free area (" +
                     std::to_string(room.width) + " x " + std::to_string(room.height) + "): ";
  if (FitsAt(chosen, window, frame, room)) {
    return text + "it opens at scale " + ScaleText(chosen);
  }
  return text + "it opens at scale " + ScaleText(chosen) + ", its top-left corner on the screen";
}

Point PlaceInRoom(Point wanted, Extent frame, Area room) {
  const auto clamp = [](int at, int length, int start, int room_length) {
    return std::clamp(at, start, std::max(start, start + room_length - length));
  };
  return {clamp(wanted.x, frame.width, room.left, room.width),
          clamp(wanted.y, frame.height, room.top, room.height)};
}

}  // namespace pelorin::app
