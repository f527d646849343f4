#pragma once

#include <QPixmap>
#include <QRect>
#include <QTimer>
#include <QWidget>

class QTreeWidget;

namespace quorvan::console {

// The balloon hint that points at a box: a frameless, click-through pop-up in light yellow (or
// the colour given) with an optional 20x20 icon and a tail toward the point; it hides itself
// after the hide pause. Main thread.
class TUserHintWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TUserHintWindow(QWidget* parent = nullptr);

  // The balloon's size for the text (rectangle at 0,0).
  QRect CalcHintRect(const QString& text, bool withIcon) const;
  // Bottom edge 10 pixels above the point, left edge at point.x - offset.
  void ShowHintAt(QPoint point, int offset, const QPixmap& icon, const QString& text);
  void ActivateBalloon(QRect rect, QPoint point, const QPixmap& icon, const QString& text);
  void HideHint();
  void SetHidePause(int ms);
  void SetColour(const QColor& colour) { m_colour = colour; }
  // While the balloon shows, a left or right press anywhere in the application hides it.
  void SetHideOnAnyPress(bool value) { m_hideOnPress = value; }
  const QString& Text() const { return m_text; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QColor m_colour{255, 255, 128};
  QTimer m_hide;
  QPixmap m_picture;
  QString m_text;
  bool m_hideOnPress = false;
};

// The gradient header of the console's list views (top RGB 234,247,255 to bottom 104,181,230).
void SetGradientHeader(QTreeWidget* list);

}  // namespace quorvan::console
