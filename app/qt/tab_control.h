// TabControl1: a strip of tabs over a framed page, the panels of the tabs
// lying on that page.
//
// The page is drawn as the style draws a tab widget's page: framed, with the
// current tab opening onto it. The strip answers clicks and keys but not the mouse
// wheel: changing the tab opens, closes and purges the serial port, which one
// stray scroll over the strip must not do. Ctrl+Tab and Ctrl+PgDn select the
// next tab, Ctrl+Shift+Tab and Ctrl+PgUp the one before, from anywhere in
// the window and wrapping around, as a click on that tab would; not while
// the strip is disabled.
#ifndef PELORIN_APP_QT_TAB_CONTROL_H_
#define PELORIN_APP_QT_TAB_CONTROL_H_

#include <QKeySequence>
#include <QWidget>

class QPaintEvent;
class QTabBar;

namespace pelorin::app {

// The keys that select another tab, and by how many tabs they move.
struct TabKey {
  QKeyCombination keys;
  int step;
};
inline constexpr TabKey kTabKeys[] = {
    {Qt::CTRL | Qt::Key_Tab, 1},
    {Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab, -1},
    {Qt::CTRL | Qt::SHIFT | Qt::Key_Tab, -1},
    {Qt::CTRL | Qt::Key_PageDown, 1},
    {Qt::CTRL | Qt::Key_PageUp, -1},
};

class TabControl final : public QWidget {
 public:
  // The strip sits at the top-left corner, as wide as its tabs.
  TabControl(QWidget* parent, const QStringList& tabs);
  QTabBar* Tabs() const { return tabs_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTabBar* tabs_;
};

}  // namespace pelorin::app

#endif  // PELORIN_APP_QT_TAB_CONTROL_H_
