// Where the window opens and at which scale: the rules both front ends
// follow, over plain numbers (no toolkit). The window has a fixed size, so
// on a small screen or at a large scale it may not fit: it then opens at the
// largest scale that does, and its frame is moved in onto the screen's
// available area, so that every control stays reachable.
//
// Sizes at scale 1 are the window's own pixels (the toolkit's logical
// pixels); everything else is in the screen's pixels. A window manager's
// frame does not grow with the window's scale.
#ifndef PELORIN_APP_WINDOW_FIT_H_
#define PELORIN_APP_WINDOW_FIT_H_

#include <string>

namespace pelorin::app {

struct Extent {
  int width = 0;
  int height = 0;
};

struct Margins {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct Area {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// The scales tried below the requested one, as desktops offer them.
inline constexpr double kScaleStep = 0.25;

// Room for a window manager's frame before it is known (a frame is drawn
// only once the window is mapped): openbox's is 1 pixel on three sides and
// 20 above, other window managers' title bars are taller.
inline constexpr Margins kFrameAllowance = {4, 28, 4, 4};

// Whether `window` (its size at scale 1, without frame) at `scale`, with
// `frame` around it, fits into `room`.
bool FitsAt(double scale, Extent window, Margins frame, Extent room);

// The scale the window opens at: `requested` where the window fits at it;
// else the largest scale below it in steps of kScaleStep at which it fits,
// never below 1 (nor below `requested` when that is under 1). When none
// fits, the smallest of them.
double ScaleThatFits(double requested, Extent window, Margins frame, Extent room);

// The line standard error gets when the window opens at `chosen` instead of
// `requested`.
std::string ScaleChangeText(double requested, double chosen, Extent window, Margins frame,
                            Extent room);

// Where the frame's top-left corner goes: `wanted`, moved in as far as the
// frame (`frame` its size) must to lie on `room`; a frame larger than the
// room keeps its top-left corner on it, so that its title bar and menu stay
// reachable.
struct Point {
  int x = 0;
  int y = 0;
};
Point PlaceInRoom(Point wanted, Extent frame, Area room);

}  // namespace pelorin::app

#endif  // PELORIN_APP_WINDOW_FIT_H_
