#pragma once

#include <QObject>
#include <QPointF>
#include <QRect>
#include <QWidget>

namespace quorvan::ui {

// The window's rectangle after edges of start were dragged by delta, never below minimum (the
// opposite edges stay where they were).
QRect ResizedByEdges(const QRect& start, Qt::Edges edges, QPoint delta, QSize minimum);

// A left press on a window's title or border that becomes the window's move or resize only once
// the held button has moved past the desktop's drag distance (QStyleHints::startDragDistance), so
// a click moves nothing and every double-click reaches the window. From there to the release the
// window follows the program's own pointer events: the press's implicit grab brings every motion
// and the release here even outside the window, so a drag the program reads late, or a flick
// whose release is already queued, still ends where the pointer left it and never moves after the
// release. A window manager's move (_NET_WM_MOVERESIZE) starts from wherever the pointer and the
// button are when the manager reads it: it left such a window following a pointer with no button
// held, and took the press in the wrong pixels on a scaled desktop. Only where a program cannot
// place its own window (Wayland) is the move handed to the compositor. No move or resize while
// the window is maximised or full screen. Main thread.
class THeldMove : public QObject {
 public:
  // The held move of window; it is the parent, so it lives as long as the window.
  explicit THeldMove(QWidget* window);

  // A left press at global (a screen point): a move with no edges, else a resize by them.
  void Press(const QPointF& global, Qt::Edges edges = {});
  // For a press that is reported after it came (a page's command): as Press from the left press
  // the window last took (KeepPresses), or else from where the pointer is, when the left button is
  // still held; false when it is not.
  bool PressIfHeld(Qt::Edges edges = {});
  // Keeps the point of every left press the window takes, for PressIfHeld: a page reports its
  // title's press only after the pointer may have moved on.
  void KeepPresses();
  // Forgets a press that has not started anything, and ends a move or resize.
  void Cancel();

  // A press waits for the pointer to move.
  bool Pending() const { return m_state == State::Pending; }
  // A move or resize is under way.
  bool Following() const { return m_state == State::Following; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class State { Idle, Pending, Following };
  void watch(bool on);
  void start(const QPointF& global);
  void follow(const QPointF& global);
  // Remembers a left press or release that watched took, while KeepPresses holds.
  void keep(QObject* watched, const QEvent* event);

  QWidget* m_window;
  State m_state = State::Idle;
  bool m_filtering = false;
  bool m_keepPresses = false;
  Qt::Edges m_edges;
  QPointF m_press;
  QPoint m_startPos;  // the frame's place at the press
  QRect m_startGeometry;
  // The window's last left press and the pointer's last place while that button was held.
  bool m_held = false;
  QPointF m_heldPress;
  QPointF m_heldPointer;
};

}  // namespace quorvan::ui
