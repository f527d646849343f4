/*
 * A white panel that centres an optional animated picture, lowered by pictureDrop, with a caption
 * under it; place() lays both out on each resize and after a picture is set.
 */
#include "seatclient/pages/TWaitPanel.h"

#include <QLabel>
#include <QMovie>

namespace quorvan::seat {

namespace {
constexpr int kCaptionGapPx = 4;
constexpr int kCaptionHeightPx = 20;
}  // namespace

TWaitPanel::TWaitPanel(QWidget* parent, int pictureDrop) : QWidget(parent), m_pictureDrop(pictureDrop) {
  setObjectName("Pnl_Wait");
  // Without this attribute, a plain QWidget subclass does not paint its style-sheet background.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet("#Pnl_Wait { background: white; }");
  m_picture = new QLabel(this);
  m_picture->setObjectName("Img_Wait");
  m_caption = new QLabel(QString::fromUtf8("正在加载......"), this);
  m_caption->setObjectName("Lbl_Wait");
  m_caption->setAlignment(Qt::AlignCenter);
}

void TWaitPanel::SetPicture(const QString& file) {
  auto* movie = new QMovie(file, QByteArray(), m_picture);
  // Frame 0 is loaded first so the label can take the picture's size. A file without a readable
  // first frame is deleted here.
  if (!movie->isValid() || !movie->jumpToFrame(0) || movie->currentImage().isNull()) {
    delete movie;
    return;
  }
  m_picture->setMovie(movie);
  m_picture->resize(movie->currentImage().size());
  movie->start();
  place();
}

void TWaitPanel::resizeEvent(QResizeEvent*) { place(); }

void TWaitPanel::place() {
  const QSize picture = m_picture->movie() ? m_picture->size() : QSize(0, 0);
  // With no picture, its size counts as zero. Example: height 300, picture 100 high and drop 20
  // put the picture at 120 and the caption at 224.
  const int top = (height() - picture.height()) / 2 + m_pictureDrop;
  m_picture->move((width() - picture.width()) / 2, top);
  m_caption->setGeometry(0, top + picture.height() + kCaptionGapPx, width(), kCaptionHeightPx);
}

}  // namespace quorvan::seat
