#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace quorvan::ui {

// A picture button that can be one of a group of mutually exclusive tabs: buttons of the same
// parent with the same GroupIndex (not 0) release each other when one is set Down. Drawn from
// three pictures (normal, down, mouse over) with the caption below the picture, borderless.
// Main thread.
class TGroupPNGButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit TGroupPNGButton(QWidget* parent = nullptr);

  int GroupIndex() const { return m_groupIndex; }
  // A change releases the down button of the new group (also when this one is up).
  void SetGroupIndex(int value);
  bool Down() const { return m_down; }
  // Forced to false while GroupIndex is 0; a button set down releases its group's other one.
  void SetDown(bool value);

  void SetImageNormal(const QPixmap& picture);
  const QPixmap& ImageNormal() const { return m_normal; }
  void SetImageDown(const QPixmap& picture);
  void SetImageOver(const QPixmap& picture);
  void SetImageDisabled(const QPixmap& picture);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  // The class library's button-pressed broadcast to the parent's children.
  void notifyGroup();
  void groupPressed(int groupIndex, TGroupPNGButton* sender);

  int m_groupIndex = 0;
  bool m_down = false;
  bool m_hover = false;
  QPixmap m_normal;
  QPixmap m_imageDown;
  QPixmap m_over;
  QPixmap m_disabled;
};

}  // namespace quorvan::ui
