#pragma once

// Clicks on a web page the way a guest would: only on what is shown. Header-only, so that the
// common test support does not link the web engine; a test that includes it links
// Qt6::WebEngineWidgets and Qt6::Test.

#include "support/WaitFor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quorvan::test {

// Runs the script in the view's page; its value as text ("" for none, or when the page gave no
// answer in time).
inline std::string runScript(QWebEngineView* view, const QString& script) {
  std::string value;
  bool done = false;
  view->page()->runJavaScript(script, [&](const QVariant& v) {
    value = v.toString().toStdString();
    done = true;
  });
  waitFor([&] { return done; });
  return value;
}

// Waits until a guest could click the middle of what the selector names: the view shown (its
// window is shown by a timer of its own, after the page may have loaded), the page told it is
// visible and sized as the view, and the element in one place across a painted frame. Until then
// the page's layout is that of a hidden view and a click there meets nothing. Gives the place in
// the view's coordinates, or a message with what was seen last.
inline ::testing::AssertionResult waitUntilClickable(QWebEngineView* view, const QString& selector, QPoint& place,
                                                     int timeoutMs = kChildWaitMs) {
  // Two animation frames after the element was first seen at this place: the first runs before a
  // paint, the second after it. A page nobody sees runs none.
  const QString probe =
      "(function (sel) {"
      "  var w = window.__guestClick || (window.__guestClick = {});"
      "  if (document.visibilityState !== 'visible') return 'page ' + document.visibilityState;"
      "  var e = document.querySelector(sel);"
      "  if (!e) return 'nothing matches';"
      "  var r = e.getBoundingClientRect();"
      "  if (r.width <= 0 || r.height <= 0) return 'no size';"
      "  var now = Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2) + ',' + innerWidth + ',' +"
      "            innerHeight + ',' + sel;"
      "  if (w.seen === now && w.painted) return 'at ' + now;"
      "  if (w.seen !== now) {"
      "    w.seen = now;"
      "    w.painted = false;"
      "    requestAnimationFrame(function () { requestAnimationFrame(function () { if (w.seen === now) w.painted = true; }); });"
      "  }"
      "  return 'settling at ' + now;"
      "})(" +
      QString::fromUtf8(QJsonDocument(QJsonArray{selector}).toJson(QJsonDocument::Compact)) + "[0])";
  std::string seen;
  const bool ready = waitFor(
      [&] {
        if (!view->isVisible() || !view->focusProxy()) {
          seen = "the view not shown";
          return false;
        }
        seen = runScript(view, probe);
        if (seen.rfind("at ", 0) != 0) return false;
        const QStringList parts = QString::fromStdString(seen.substr(3)).split(',');
        const double zoom = view->zoomFactor();
        // The page's viewport follows the view's size a moment after the view is resized.
        if (std::abs(parts.value(2).toDouble() * zoom - view->width()) > 1 ||
            std::abs(parts.value(3).toDouble() * zoom - view->height()) > 1) {
          seen += " (the view is " + std::to_string(view->width()) + "x" + std::to_string(view->height()) + ")";
          return false;
        }
        place = QPoint(static_cast<int>(std::lround(parts.value(0).toDouble() * zoom)),
                       static_cast<int>(std::lround(parts.value(1).toDouble() * zoom)));
        return true;
      },
      timeoutMs);
  if (ready) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << selector.toStdString() << " not clickable: " << seen << "; the window "
                                       << (view->window()->isVisible() ? "shown" : "not shown");
}

// A left click in the middle of what the selector names, once a guest could see it there.
inline ::testing::AssertionResult clickWhenShown(QWebEngineView* view, const QString& selector) {
  QPoint place;
  ::testing::AssertionResult clickable = waitUntilClickable(view, selector, place);
  if (!clickable) return clickable;
  QTest::mouseClick(view->focusProxy(), Qt::LeftButton, Qt::NoModifier, place);
  return ::testing::AssertionSuccess() << "clicked at " << place.x() << "," << place.y();
}

}  // namespace quorvan::test
