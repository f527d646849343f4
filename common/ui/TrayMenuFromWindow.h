#pragma once

#include <QObject>

#include <functional>

class QSystemTrayIcon;
class QWidget;

namespace quorvan::ui {

// Keeps a tray icon's menu reachable on a desktop without a tray host (a bare window manager):
// a context-menu request on the window (a right click on it, or on a child that leaves the
// request to it, or the menu key) pops up the tray's own menu there, with the same entries and
// the same enabled states. Where a tray host runs, the window is left as it was.
//
// hasTrayHost is asked at each request, since a panel can start or quit while a program runs.
// The returned filter belongs to the window.
QObject* OfferTrayMenuFromWindow(QWidget* window, QSystemTrayIcon* tray, std::function<bool()> hasTrayHost);

}  // namespace quorvan::ui
