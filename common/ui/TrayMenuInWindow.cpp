/*
 * The same scheme with the menu given directly: a filter on where pops up menu at the request's
 * screen point while no tray host is reported, and consumes the event.
 */
#include "common/ui/TrayMenuInWindow.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QWidget>

namespace quorvan::ui {

namespace {

// Sees the context-menu requests that reach the widget: its own and those its children left.
class TrayMenuFilter : public QObject {
 public:
  TrayMenuFilter(QWidget* where, QMenu* menu, std::function<bool()> hasTrayHost)
      : QObject(where), m_menu(menu), m_hasTrayHost(std::move(hasTrayHost)) {}

  bool eventFilter(QObject*, QEvent* event) override {
    // Returning false lets the request go on as usual when the menu is gone or a host runs.
    if (event->type() != QEvent::ContextMenu || !m_menu || (m_hasTrayHost && m_hasTrayHost())) return false;
    m_menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
    return true;
  }

 private:
  QPointer<QMenu> m_menu;
  std::function<bool()> m_hasTrayHost;
};

}  // namespace

QObject* OfferTrayMenuInWindow(QWidget* where, QMenu* menu, std::function<bool()> hasTrayHost) {
  auto* filter = new TrayMenuFilter(where, menu, std::move(hasTrayHost));
  where->installEventFilter(filter);
  return filter;
}

}  // namespace quorvan::ui
