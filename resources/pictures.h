// The project's two pictures, drawn in code: the Start tab's board (388 x 314
// pixels) and the desktop icon (the board seen from above, square,
// transparent around the board).
//
// Each is drawn onto any painter, so the window draws the board at the
// screen's device pixel ratio and the icon at each size it needs, and the
// build writes the desktop icons (PNG and SVG) from the same drawing. Owns no
// state.
#ifndef PELORIN_RESOURCES_PICTURES_H_
#define PELORIN_RESOURCES_PICTURES_H_

#include <QImage>

class QPainter;

namespace pelorin::resources {

inline constexpr int kBoardWidth = 388;
inline constexpr int kBoardHeight = 314;
// The icon is laid out on a square grid of this size.
inline constexpr double kIconGrid = 256;

// Draws the board in the picture's own pixels, 0 to 388 by 0 to 314.
void DrawBoard(QPainter& p);
// The board for a screen of device pixel ratio `ratio`: (388 x 314) x ratio
// pixels in 24-bit colour, drawn at that ratio.
QImage BoardImage(qreal ratio);

// Draws the icon on the grid, 0 to kIconGrid each way.
void DrawIcon(QPainter& p);
// The icon, `size` x `size` pixels.
QImage IconImage(int size);

}  // namespace pelorin::resources

#endif  // PELORIN_RESOURCES_PICTURES_H_
