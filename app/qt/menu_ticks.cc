/*
 * Draws a menu through a proxy style that hands unticked checkable items on as plain ones;
 * everything else reaches the base style unchanged.
 */
#include "app/qt/menu_ticks.h"

#include <QApplication>
#include <QMenu>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

namespace pelorin::app {

namespace {

class TicksOnlyStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element == CE_MenuItem && item != nullptr &&
        item->checkType != QStyleOptionMenuItem::NotCheckable && !item->checked) {
      // The item keeps its place in the menu's tick column, empty.
      QStyleOptionMenuItem unticked(*item);
      unticked.checkType = QStyleOptionMenuItem::NotCheckable;
      QProxyStyle::drawControl(element, &unticked, painter, widget);
      return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
};

}  // namespace

void ShowTicksOnly(QMenu* menu) {
  // QProxyStyle takes ownership of its base, so it gets a fresh style of the same name rather than
  // the application's own object.
  auto* style = new TicksOnlyStyle(QStyleFactory::create(QApplication::style()->name()));
  // QWidget::setStyle takes no ownership; the parent deletes the style with the menu.
  style->setParent(menu);
  menu->setStyle(style);
}

}  // namespace pelorin::app
