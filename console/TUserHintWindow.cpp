/*
 * Draws a balloon-shaped pop-up hint and gives list headers a gradient. CalcHintRect measures the
 * text, and ShowHintAt places that box above a point. ActivateBalloon then builds the outline
 * polygon, paints the text, icon and outline once into m_picture, sizes and masks the window to
 * the outline, shows it and starts the hide timer. paintEvent only copies that picture. HideHint
 * stops the timer, removes the application-wide press filter that ActivateBalloon may have
 * installed, and hides the window. SetGradientHeader is separate: it gives a tree's header a proxy
 * style that paints each section as a gradient.
 */
#include "console/TUserHintWindow.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QHeaderView>
#include <QLinearGradient>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QPolygon>
#include <QRegion>
#include <QTreeWidget>

namespace quorvan::console {

namespace {
constexpr int kMarginV = 6;
constexpr int kMarginH = 4;
constexpr int kIcon = 20;
constexpr int kTail = 10;
const QColor kGradientTop(234, 247, 255);
const QColor kGradientBottom(104, 181, 230);
}  // namespace

// A tool-tip window that ignores the mouse and does not take focus, so the widget under it keeps
// working; the single-shot timer calls HideHint after 500 ms unless SetHidePause changes it.
TUserHintWindow::TUserHintWindow(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("TUserHintWindow");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_ShowWithoutActivating);
  m_hide.setSingleShot(true);
  m_hide.setInterval(500);
  connect(&m_hide, &QTimer::timeout, this, &TUserHintWindow::HideHint);
}

// Any pause below 2 ms, zero or negative included, becomes 1 ms.
void TUserHintWindow::SetHidePause(int ms) { m_hide.setInterval(ms < 2 ? 1 : ms); }

// Height is lines × (height + leading) minus one leading, plus margins; for example 2 lines at
// height 16 and leading 1 give 33 + 12 = 45. The icon adds 32 to the width instead of 8 and raises
// the height to at least 32.
QRect TUserHintWindow::CalcHintRect(const QString& text, bool withIcon) const {
  const QFontMetrics fm(font());
  const QStringList lines = text.split('\n');
  const int lineHeight = fm.height() + fm.leading();
  const int textHeight = static_cast<int>(lines.size()) * lineHeight - fm.leading();
  int textWidth = 0;
  for (const QString& line : lines) textWidth = std::max(textWidth, fm.horizontalAdvance(line + QString::fromUtf8("　")));
  if (withIcon) {
    return QRect(0, 0, textWidth + 3 * kMarginH + kIcon, std::max(textHeight + 2 * kMarginV, 2 * kMarginV + kIcon));
  }
  return QRect(0, 0, textWidth + 2 * kMarginH, textHeight + 2 * kMarginV);
}

void TUserHintWindow::ShowHintAt(QPoint point, int offset, const QPixmap& icon, const QString& text) {
  QRect r = CalcHintRect(text, !icon.isNull());
  // The box's top is placed kTail plus its height above the point, so the box ends above the point
  // and leaves room for the tail.
  r.moveTo(point.x() - offset, point.y() - kTail - r.height());
  ActivateBalloon(r, point, icon, text);
}

void TUserHintWindow::ActivateBalloon(QRect r, QPoint p, const QPixmap& icon, const QString& text) {
  m_text = text;
  const int w = r.width();
  const int h = r.height();
  // A tail is drawn only for a non-zero point lying below the box and within its left and right
  // edges; otherwise the balloon is a plain box with cut corners.
  const bool tail = !(p.isNull() || p.y() <= r.bottom() || p.x() < r.left() || p.x() > r.right());
  QPolygon outline;
  QRect bounds = r;
  if (!tail) {
    outline << QPoint(3, 0) << QPoint(w - 3, 0) << QPoint(w, 3) << QPoint(w, h - 4) << QPoint(w - 4, h) << QPoint(4, h)
            << QPoint(0, h - 4) << QPoint(0, 3) << QPoint(3, 0);
  } else {
    // The bounds reach down to the point, which is the tail's tip. The tail's base lies on the
    // side toward the box's centre: with w = 100 and px = 80 it spans 70 to 80, kept at least 3
    // pixels from the corner.
    bounds.setBottom(p.y());
    const int px = p.x() - r.left();
    int baseLeft = px;
    int baseRight = px;
    if (p.x() > r.center().x()) baseLeft = std::max(px - kTail, 3);
    else baseRight = std::min(px + kTail, w - 3);
    outline << QPoint(3, 0) << QPoint(w - 3, 0) << QPoint(w, 3) << QPoint(w, h - 4) << QPoint(w - 4, h)
            << QPoint(baseRight, h) << QPoint(px, p.y() - r.top()) << QPoint(baseLeft, h) << QPoint(4, h)
            << QPoint(0, h - 4) << QPoint(0, 3) << QPoint(3, 0);
  }
  // One pixel larger than the bounds so that outline points at x = w and y = h still fit. Anything
  // outside the outline is cut away by the mask.
  m_picture = QPixmap(bounds.size() + QSize(1, 1));
  m_picture.fill(m_colour);
  QPainter painter(&m_picture);
  painter.setFont(font());
  const QRect textBox = CalcHintRect(text, false);
  const int textHeight = textBox.height() - 2 * kMarginV;
  int x = kMarginH;
  int y = kMarginV;
  if (!icon.isNull()) {
    painter.drawPixmap(QRect(kMarginH, kMarginV, kIcon, kIcon), icon);
    x = kMarginH + kMarginH + kIcon;
    // Short text, 19 pixels high or less, is centred against the 20-pixel icon; for example a text
    // height of 16 gives y = 8.
    if (textHeight <= 19) y = kMarginV + (kIcon - textHeight) / 2;
  }
  painter.drawText(QRect(x, y, w - x, h - y), Qt::TextWordWrap, text);
  painter.setPen(Qt::black);
  painter.drawPolyline(outline);
  painter.end();
  // Without a tail the extra row holds the bottom outline. With a tail, the bounds already end on
  // the tip's row.
  setGeometry(bounds.adjusted(0, 0, 1, tail ? 0 : 1));
  setMask(QRegion(outline.translated(0, 0)).united(QRegion(0, 0, 0, 0)));
  show();
  raise();
  // Restarted on each show, so a new hint gets the full pause even if an older one was showing.
  m_hide.start();
  // Watched only while shown: the application's every event passes the filter.
  if (m_hideOnPress) qApp->installEventFilter(this);
}

// Removing a filter that was never installed does nothing in Qt, so this works whether or not
// SetHideOnAnyPress was used.
void TUserHintWindow::HideHint() {
  m_hide.stop();
  qApp->removeEventFilter(this);
  hide();
}

// The press is only watched, never consumed: the base result goes back, so the click still reaches
// its target.
bool TUserHintWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick ||
      event->type() == QEvent::NonClientAreaMouseButtonPress) {
    const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
    if (button == Qt::LeftButton || button == Qt::RightButton) HideHint();
  }
  return QWidget::eventFilter(watched, event);
}

void TUserHintWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, m_picture);
}

namespace {

// Header sections drawn flat on the gradient, each separator kept only over its middle half.
class TGradientHeaderStyle : public QProxyStyle {
 public:
  // Every element except header sections is drawn by the base style. A section gets the gradient
  // and a two-line separator, a Mid-coloured line beside a white one, over its middle half; for
  // example a 24-pixel section is marked from top + 6 to bottom - 6.
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (element != CE_HeaderSection) {
      QProxyStyle::drawControl(element, option, painter, widget);
      return;
    }
    const QRect r = option->rect;
    QLinearGradient gradient(r.topLeft(), r.bottomLeft());
    gradient.setColorAt(0, kGradientTop);
    gradient.setColorAt(1, kGradientBottom);
    painter->fillRect(r, gradient);
    const int quarter = r.height() / 4;
    painter->setPen(option->palette.color(QPalette::Mid));
    painter->drawLine(r.right() - 1, r.top() + quarter, r.right() - 1, r.bottom() - quarter);
    painter->setPen(Qt::white);
    painter->drawLine(r.right(), r.top() + quarter, r.right(), r.bottom() - quarter);
  }
};

}  // namespace

// A null list is ignored. The style is parented to the header so that it is deleted along with it.
void SetGradientHeader(QTreeWidget* list) {
  if (!list) return;
  auto* style = new TGradientHeaderStyle;
  style->setParent(list->header());
  list->header()->setStyle(style);
  list->header()->update();
}

}  // namespace quorvan::console
