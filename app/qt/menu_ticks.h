// The tick marks of a menu's items: an item that can carry a tick shows it
// while ticked and nothing in its place otherwise, where the style alone
// would draw an empty box before every unticked item.
#ifndef PELORIN_APP_QT_MENU_TICKS_H_
#define PELORIN_APP_QT_MENU_TICKS_H_

class QMenu;

namespace pelorin::app {

// Gives `menu` a style of its own, owned by the menu, over the
// application's style.
void ShowTicksOnly(QMenu* menu);

}  // namespace pelorin::app

#endif  // PELORIN_APP_QT_MENU_TICKS_H_
