#pragma once

#include <QWidget>

class QLabel;

namespace quorvan::seat {

// The white "loading" panel shown over a page until it has loaded: an optional animated picture,
// centred, with the caption under it.
class TWaitPanel : public QWidget {
 public:
  // pictureDrop: how far below the middle the picture sits, in pixels.
  explicit TWaitPanel(QWidget* parent, int pictureDrop = 0);

  // Plays the picture in file; a missing or broken one only leaves the caption.
  void SetPicture(const QString& file);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  int m_pictureDrop;
  QLabel* m_picture = nullptr;
  QLabel* m_caption = nullptr;
};

}  // namespace quorvan::seat
