// TabControl1: a strip of tabs over a framed page, the panels of the tabs
// lying on that page.
//
// The page is drawn as the style draws a tab widget's page: framed, with the
// current tab opening onto it. The strip answers clicks and keys but not the mouse
// wheel: changing the tab opens, closes and purges the serial port, which one
// stray scroll over the strip must not do.
#ifndef PELORIN_APP_TAB_CONTROL_H_
#define PELORIN_APP_TAB_CONTROL_H_

#include <QWidget>

class QPaintEvent;
class QTabBar;

namespace pelorin::app {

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

#endif  // PELORIN_APP_TAB_CONTROL_H_
