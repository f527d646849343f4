/*
 * Installs a filter on the window that answers a context-menu request by popping up the tray
 * icon's own menu at the request's screen point. The filter steps aside when the tray is gone,
 * when it has no menu, or when hasTrayHost reports a host; those requests pass on untouched.
 */
#include "common/ui/TrayMenuFromWindow.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <utility>

namespace quorvan::ui {

namespace {

class TrayMenuFilter : public QObject {
 public:
  TrayMenuFilter(QWidget* window, QSystemTrayIcon* tray, std::function<bool()> hasTrayHost)
      : QObject(window), m_tray(tray), m_hasTrayHost(std::move(hasTrayHost)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ContextMenu || !m_tray) return QObject::eventFilter(watched, event);
    QMenu* menu = m_tray->contextMenu();
    if (!menu || (m_hasTrayHost && m_hasTrayHost())) return QObject::eventFilter(watched, event);
    menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
    return true;
  }

 private:
  // A tray icon deleted before the window reads as null here, and the filter then steps aside.
  QPointer<QSystemTrayIcon> m_tray;
  std::function<bool()> m_hasTrayHost;
};

}  // namespace

QObject* OfferTrayMenuFromWindow(QWidget* window, QSystemTrayIcon* tray, std::function<bool()> hasTrayHost) {
  auto* filter = new TrayMenuFilter(window, tray, std::move(hasTrayHost));
  window->installEventFilter(filter);
  return filter;
}

}  // namespace quorvan::ui
