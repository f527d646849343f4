#pragma once

#include <functional>

class QMenu;
class QObject;
class QWidget;

namespace quorvan::ui {

// What a program puts in its tray menu stays reachable on a desktop without a tray host: the
// window (or a part of it, such as a title bar) then offers the same menu as its context menu: a
// right click where no child takes it, the menu key or Shift+F10. Where a tray host runs it
// offers nothing and the tray icon holds the menu. hasTrayHost is asked at each request, so a
// panel that starts or quits while the program runs is followed. The returned filter lives as
// long as the widget. Main thread.
QObject* OfferTrayMenuInWindow(QWidget* where, QMenu* menu, std::function<bool()> hasTrayHost);

}  // namespace quorvan::ui
