/*
 * A small borderless sign-up prompt with a fixed 388×232 size, whose look is painted entirely in
 * paintEvent while invisible flat buttons sit over the painted close, sign-up and log-in spots.
 * The sign-up button passes "Chain/register" to the openPage callback and the log-in button passes
 * an empty path, and each then closes the window. ShowOver centres it over a given window and
 * activates it, and changeEvent closes it once it stops being the active window.
 */
#include "tools/hostwright/TFrm_Hint.h"

#include "tools/common/TToolFrame.h"

#include <QEvent>
#include <QPainter>
#include <QPushButton>
#include <QUrl>

namespace quorvan::tools {

namespace {

// The button is flat, transparent and borderless, so only the parent's painting shows; its
// rectangle must match the one drawn in paintEvent or the click lands off the picture.
QPushButton* clickArea(QWidget* parent, const char* name, const QRect& area) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(area);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
  return button;
}

}  // namespace

TFrm_Hint::TFrm_Hint(std::function<void(const QString&)> openPage, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_openPage(std::move(openPage)) {
  setObjectName(QStringLiteral("TFrm_Hint"));
  setFixedSize(kWidth, kHeight);
  // These three rectangles are repeated in paintEvent; a change to one must be made to both.
  auto* closeArea = clickArea(this, "Lbl_Close", QRect(355, 10, 20, 21));
  auto* reg = clickArea(this, "Lbl_Reg", QRect(68, 167, 117, 39));
  auto* login = clickArea(this, "Lbl_Login", QRect(203, 168, 115, 38));
  connect(closeArea, &QPushButton::clicked, this, &QWidget::close);
  connect(reg, &QPushButton::clicked, this, [this] {
    m_openPage(QStringLiteral("Chain/register"));
    close();
  });
  connect(login, &QPushButton::clicked, this, [this] {
    m_openPage(QString());
    close();
  });
}

// Example: a frame at left 100 and width 1000 gives 100 + 612/2 = 406; a frame narrower than the
// hint, width 297, gives (297 − 388)/2 = −45, so the hint reaches past both sides.
QPoint TFrm_Hint::CentredOver(const QRect& main) {
  // Integer halves, the fraction dropped toward zero.
  return {main.left() + (main.width() - kWidth) / 2, main.top() + (main.height() - kHeight) / 2};
}

// The window is activated after showing so that changeEvent's close-on-deactivation has an active
// state to lose.
void TFrm_Hint::ShowOver(const QWidget& main) {
  move(CentredOver(main.frameGeometry()));
  show();
  raise();
  activateWindow();
}

void TFrm_Hint::paintEvent(QPaintEvent* event) {
  // The base paint runs first, and everything after it draws over it.
  QWidget::paintEvent(event);
  // The picture: the invitation with its two buttons drawn where the click areas lie.
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0xf4, 0xf8, 0xfc));
  painter.setPen(QColor(0x2a, 0x7a, 0xd0));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  QFont font = painter.font();
  font.setPixelSize(16);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRect(20, 40, kWidth - 40, 40), Qt::AlignCenter, QStringLiteral("还没有网吧ID？"));
  font.setPixelSize(12);
  font.setBold(false);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(QRect(20, 85, kWidth - 40, 60), Qt::AlignCenter | Qt::TextWordWrap,
                   QStringLiteral("网吧ID是一个6位的数字，注册后即可获得；已有账号请登录查看。"));
  painter.drawText(QRect(355, 10, 20, 21), Qt::AlignCenter, QStringLiteral("×"));
  painter.setBrush(QColor(0x2a, 0x7a, 0xd0));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRect(68, 167, 117, 39), 4, 4);
  painter.drawRoundedRect(QRect(203, 168, 115, 38), 4, 4);
  painter.setPen(Qt::white);
  painter.drawText(QRect(68, 167, 117, 39), Qt::AlignCenter, QStringLiteral("注册账号"));
  painter.drawText(QRect(203, 168, 115, 38), Qt::AlignCenter, QStringLiteral("登录"));
}

void TFrm_Hint::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The isVisible test keeps a deactivation that arrives while the window is already hidden from
  // calling close again.
  if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow()) close();
}

}  // namespace quorvan::tools
