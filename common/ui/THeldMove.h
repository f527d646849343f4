#pragma once

#include <QObject>
#include <QPoint>
#include <QWidget>

#include <functional>

namespace quorvan::ui {

// A left press on a window's title or border that becomes the window's move or resize only once
// the held button has moved past the desktop's drag distance (QStyleHints::startDragDistance).
// Handed to the window manager at the press, a click whose release came at once (a remote
// desktop's, a touchpad's tap) left the window following the pointer until the next click, and a
// double-click never reached the window. The window manager takes the move or resize where it
// can, as from the press (the window goes by the pointer's whole way); otherwise a move follows
// the pointer by the press's offset, and a resize runs
// ResizeByHand, until the release. No move or resize while the window is maximised or full
// screen. The application's events are watched only from the press to its release. Main thread.
class THeldMove : public QObject {
 public:
  // The held move of window; it is the parent, so it lives as long as the window.
  explicit THeldMove(QWidget* window);

  // A left press at global (a screen point): a move with no edges, else a resize by them.
  void Press(const QPoint& global, Qt::Edges edges = {});
  // For a press that is reported after it came (a page's command): as Press from where the
  // pointer is, when the left button is still held; false when it is not.
  bool PressIfHeld(Qt::Edges edges = {});
  // Forgets a press that has not started anything, and ends a move or resize by hand.
  void Cancel();

  // A press waits for the pointer to move.
  bool Pending() const { return m_state == State::Pending; }
  // A move or resize by hand is under way (no window manager took it).
  bool Following() const { return m_state == State::Following; }

  // A resize no window manager took, from the press to the pointer at global.
  std::function<void(const QPoint& global)> ResizeByHand;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class State { Idle, Pending, Following };
  void start(const QPoint& global);
  // Gives the move or resize to the window manager; false where none takes it.
  bool handOver() const;
  void follow(const QPoint& global);

  QWidget* m_window;
  State m_state = State::Idle;
  Qt::Edges m_edges;
  QPoint m_press;
  QPoint m_offset;
};

}  // namespace quorvan::ui
