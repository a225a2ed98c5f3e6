// The board's colours, shared by the Start picture and the desktop icon so
// the two show the same board.
#ifndef PELORIN_RESOURCES_BOARD_PALETTE_H_
#define PELORIN_RESOURCES_BOARD_PALETTE_H_

#include <QColor>

namespace pelorin::resources {

inline const QColor kBoard(22, 102, 62);
inline const QColor kBoardEdge(14, 70, 42);
inline const QColor kTrace(40, 130, 82);
inline const QColor kCopper(196, 160, 72);
inline const QColor kChip(34, 34, 38);
inline const QColor kMetal(190, 192, 196);
inline const QColor kLed(230, 40, 40);

}  // namespace pelorin::resources

#endif  // PELORIN_RESOURCES_BOARD_PALETTE_H_
