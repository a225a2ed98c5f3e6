/*
 * Builds a tab strip and paints the framed page under it. The strip is a child widget that holds
 * the current index; clicks and shortcuts alike end in its currentChanged signal, which makes the
 * parent repaint the page. The page is drawn by hand because no tab widget surrounds the strip.
 */
#include "app/qt/tab_control.h"

#include <QShortcut>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QTabBar>
#include <QWheelEvent>

namespace pelorin::app {

namespace {

class WheelDeafTabBar final : public QTabBar {
 public:
  using QTabBar::QTabBar;

 protected:
  void wheelEvent(QWheelEvent* event) override { event->ignore(); }
};

}  // namespace

TabControl::TabControl(QWidget* parent, const QStringList& tabs)
    : QWidget(parent), tabs_(new WheelDeafTabBar(this)) {
  for (const QString& tab : tabs) tabs_->addTab(tab);
  tabs_->setDrawBase(false);  // the page's frame is the strip's base
  tabs_->move(0, 0);
  tabs_->adjustSize();
  connect(tabs_, &QTabBar::currentChanged, this, [this] { update(); });
  for (const TabKey& key : kTabKeys) {
    auto* shortcut = new QShortcut(QKeySequence(key.keys), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, step = key.step] {
      if (!tabs_->isEnabled() || tabs_->count() == 0) return;
      // Adding the count keeps a step back from the first tab out of the negatives: with 4 tabs,
      // (0 - 1 + 4) % 4 is 3. The test above also keeps the modulo from dividing by zero.
      tabs_->setCurrentIndex((tabs_->currentIndex() + step + tabs_->count()) % tabs_->count());
    });
  }
}

void TabControl::paintEvent(QPaintEvent*) {
  QStyleOptionTabWidgetFrame page;
  page.initFrom(this);
  page.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
  page.shape = QTabBar::RoundedNorth;
  page.tabBarSize = tabs_->size();
  page.tabBarRect = tabs_->geometry();
  page.selectedTabRect = tabs_->tabRect(tabs_->currentIndex()).translated(tabs_->pos());
  const int overlap = style()->pixelMetric(QStyle::PM_TabBarBaseOverlap, nullptr, this);
  page.rect = rect().adjusted(0, tabs_->height() - overlap, 0, 0);
  QStylePainter painter(this);
  painter.drawPrimitive(QStyle::PE_FrameTabWidget, page);
}

}  // namespace pelorin::app
