#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace quorvan::seat {

// Left clicks and the mouse entering or leaving a widget (pictures and labels have no clicked
// signal). Owned by the watched widget.
class TPointerFilter : public QObject {
 public:
  TPointerFilter(QWidget* watched, std::function<void()> click, std::function<void(bool over)> hover = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> m_click;
  std::function<void(bool)> m_hover;
};

}  // namespace quorvan::seat
