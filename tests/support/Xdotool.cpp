/*
 * Drives the X display through xdotool runs started with QProcess: runOnDisplay runs a client and
 * retries runs that died of an X error, xdotool trims its output, and the pointer, click and
 * window helpers build argument lists on top of it. The helpers that serve this process's events
 * between steps let its own windows react while the pointer moves; clickAt, walkPointer and
 * quickDrag instead pack every step into a single run that waits for no window.
 */
#include "support/Xdotool.h"

#include "support/WaitFor.h"

#include <QProcess>

namespace quorvan::test {

std::optional<QString> runOnDisplay(const QString& program, const QStringList& args) {
  // xdotool's search asks for each window's attributes in turn, and Xlib ends it on the error
  // of one that is gone by then.
  constexpr int kTries = 5;
  for (int tried = 1;; ++tried) {
    QProcess run;
    run.start(program, args);
    // A run that times out or crashes is never retried, only one that exited with an error code.
    if (!run.waitForFinished(kChildWaitMs) || run.exitStatus() != QProcess::NormalExit) return std::nullopt;
    if (run.exitCode() == 0) return QString::fromUtf8(run.readAllStandardOutput());
    // Retries happen only when standard error shows an X request error, up to five runs in all;
    // any other failure gives nothing at once.
    if (tried == kTries || !run.readAllStandardError().contains("X Error of failed request")) return std::nullopt;
  }
}

std::optional<QString> xdotool(const QStringList& args) {
  const auto out = runOnDisplay("xdotool", args);
  return out ? std::optional<QString>(out->trimmed()) : std::nullopt;
}

namespace {

bool pointerTo(QPoint at) { return xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}).has_value(); }

}  // namespace

bool dragPointer(QPoint from, QPoint to, const std::function<bool()>& followed) {
  // Long enough for a press to reach a window and its request to reach the window manager.
  constexpr int kRestMs = 300;
  constexpr int kSteps = 4;
  if (!pointerTo(from) || !xdotool({"mousedown", "1"})) return false;
  serveEventsFor(kRestMs);
  // The one-pixel move after resting at the press lets a window manager start its move from the
  // press point before the longer steps.
  bool ok = pointerTo(from + QPoint(1, 0));
  serveEventsFor(kRestMs);
  for (int step = 1; step <= kSteps && ok; ++step) {
    // With four steps from (0,0) to (100,40) the pointer visits (25,10), (50,20), (75,30) and
    // (100,40), resting 75 ms after each.
    ok = pointerTo(from + (to - from) * step / kSteps);
    serveEventsFor(kRestMs / kSteps);
  }
  if (ok && followed) {
    int nudge = 0;
    // Alternates between one pixel right of `to` and `to` itself, each round serving events, until
    // followed() holds or kChildWaitMs passes.
    ok = waitFor([&] {
      nudge = 1 - nudge;
      pointerTo(to + QPoint(nudge, 0));
      pointerTo(to);
      serveEventsFor(kRestMs / kSteps);
      return followed();
    });
  } else {
    serveEventsFor(kRestMs);
  }
  // The button is released even when an earlier step failed, so no button stays held for later
  // tests.
  const bool released = xdotool({"mouseup", "1"}).has_value();
  serveEventsFor(kRestMs);
  return ok && released;
}

bool doubleClickAt(QPoint at) {
  const bool ok = pointerTo(at) && xdotool({"click", "--repeat", "2", "--delay", "80", "1"}).has_value();
  serveEventsFor(500);
  return ok;
}

bool clickAt(QPoint at, int clicks, int holdMs) {
  QStringList args{"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())};
  if (holdMs == 0) {
    args << "click" << "--repeat" << QString::number(clicks) << "--delay" << "30" << "1";
  } else {
    // xdotool's sleep takes seconds: a holdMs of 250 becomes "0.250".
    const QString hold = QString::number(holdMs / 1000.0, 'f', 3);
    for (int click = 1; click <= clicks; ++click) {
      if (click > 1) args << "sleep" << "0.03";
      args << "mousedown" << "1" << "sleep" << hold << "mouseup" << "1";
    }
  }
  return xdotool(args).has_value();
}

bool walkPointer(QPoint from, QPoint by) {
  constexpr int kSteps = 6;
  QStringList args;
  for (int step = 1; step <= kSteps; ++step) {
    const QPoint at = from + by * step / kSteps;
    args << "mousemove" << QString::number(at.x()) << QString::number(at.y()) << "sleep" << "0.1";
  }
  return xdotool(args).has_value();
}

bool quickDrag(QPoint from, QPoint by, int steps, bool release) {
  const auto number = [](int v) { return QString::number(v); };
  QStringList args{"mousemove", number(from.x()), number(from.y()), "mousedown", "1"};
  for (int step = 1; step <= steps; ++step) {
    // Each move is the difference of rounded cumulative positions so the parts add up to `by`
    // exactly: by (10,0) in 3 steps moves 3, 3 and 4.
    const QPoint move = by * step / steps - by * (step - 1) / steps;
    // The "--" ends option parsing so that negative offsets are not read as options.
    args << "mousemove_relative" << "--" << number(move.x()) << number(move.y());
  }
  if (release) args << "mouseup" << "1";
  return xdotool(args).has_value();
}

std::optional<QRect> windowGeometry(const QString& window) {
  const auto shell = xdotool({"getwindowgeometry", "--shell", window});
  if (!shell) return std::nullopt;
  int x = 0, y = 0, w = 0, h = 0;
  // Parses the KEY=value lines of the shell output; a key that does not appear leaves its value at
  // 0.
  for (const QString& line : shell->split('\n', Qt::SkipEmptyParts)) {
    const QString key = line.section('=', 0, 0);
    const int value = line.section('=', 1).toInt();
    if (key == "X") x = value;
    if (key == "Y") y = value;
    if (key == "WIDTH") w = value;
    if (key == "HEIGHT") h = value;
  }
  return QRect(x, y, w, h);
}

std::string activeWindow() { return xdotool({"getactivewindow"}).value_or(QString()).toStdString(); }

namespace {

// The visible windows xdotool's search finds by the option and pattern, with their geometry.
std::vector<std::pair<QString, QRect>> windowsFound(const QString& option, const QString& pattern) {
  std::vector<std::pair<QString, QRect>> out;
  const auto ids = xdotool({"search", "--onlyvisible", option, pattern});
  if (!ids) return out;
  for (const QString& id : ids->split('\n', Qt::SkipEmptyParts)) {
    if (const auto geometry = windowGeometry(id)) out.emplace_back(id, *geometry);
  }
  return out;
}

}  // namespace

std::vector<std::pair<QString, QRect>> windowsOf(const QString& windowClass) { return windowsFound("--class", windowClass); }

std::vector<std::pair<QString, QRect>> windowsNamed(const QString& title) { return windowsFound("--name", title); }

std::optional<std::pair<QString, QRect>> windowSized(const QString& windowClass, int width, int height) {
  // The first window in search order whose size matches exactly is returned.
  for (const auto& window : windowsOf(windowClass))
    if (window.second.width() == width && window.second.height() == height) return window;
  return std::nullopt;
}

}  // namespace quorvan::test
