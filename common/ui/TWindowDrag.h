#pragma once

#include "common/ui/THeldMove.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <vector>

namespace quorvan::ui {

// Moves a frameless top-level window by a left press that began on one of its drag areas (title
// bar, title label, icon...) once the held button has moved (THeldMove), and only from there:
// widgets outside the areas never reach it, so a slider's or a list's mouse moves cannot carry
// the window off. A click moves nothing, so a double-click, however quick, reaches
// DoubleClicked. The window follows the pointer's way from the press until the release, by the
// program's own pointer events (THeldMove). A maximised or full-screen window does not move.
// Main thread.
class TWindowDrag : public QObject {
 public:
  // The drag of window; it is the parent, so it lives as long as the window.
  explicit TWindowDrag(QWidget* window);

  // Presses on area start a move: presses on the area itself and those its children leave to it
  // (a plain label, for instance). band: only presses within that rectangle of area count (an
  // empty rectangle: all of it). ownSurface: only presses on area itself, never through a child.
  void AddArea(QWidget* area, const QRect& band = QRect(), bool ownSurface = false);
  // A child of an area whose region never starts a move while the child is visible.
  void Exclude(QWidget* child);

  // Run by a left double-click on an area (for example: toggle maximised and normal).
  std::function<void()> DoubleClicked;

  // A move is under way.
  bool Following() const { return m_move->Following(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Area {
    QPointer<QWidget> widget;
    QRect band;
    bool ownSurface = false;
  };
  // Whether a left press or double-click at global on watched lies in a drag area.
  bool inArea(QObject* watched, const QPoint& local, const QPoint& global) const;

  THeldMove* m_move;
  std::vector<Area> m_areas;
  std::vector<QPointer<QWidget>> m_excluded;
};

}  // namespace quorvan::ui
