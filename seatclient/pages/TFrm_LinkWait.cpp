/*
 * Builds a fixed-size notice from a grey title strip and a white body holding two labels.
 * ShowWaiting fills in the address and places the notice at the bottom-right of the primary
 * screen's work area. It shows without activating, so it never takes focus from the user's
 * program.
 */
#include "seatclient/pages/TFrm_LinkWait.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>

namespace quorvan::seat {

TFrm_LinkWait::TFrm_LinkWait(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
  setObjectName("TFrm_LinkWait");
  // The title the window manager's lists show.
  setWindowTitle(QString::fromUtf8("连接服务器"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet("#TFrm_LinkWait { background: #8A8C8B; border: 1px solid #EFFBFF; }");
  setFixedSize(kWidth, kHeight);
  m_title = new QLabel(QString::fromUtf8("连接服务器"), this);
  m_title->setObjectName("Lbl_Title");
  m_title->setGeometry(10, 0, kWidth - 20, kTitleHeight);
  m_title->setStyleSheet("color: white; font-weight: bold;");
  auto* body = new QWidget(this);
  body->setObjectName("Pnl_Body");
  body->setAttribute(Qt::WA_StyledBackground);
  body->setStyleSheet("#Pnl_Body { background: white; }");
  // The body leaves a 2-pixel frame at the sides and bottom so the grey shows as a border. With
  // the constants 300, 96 and 28 it is 296 by 66 pixels.
  body->setGeometry(2, kTitleHeight, kWidth - 4, kHeight - kTitleHeight - 2);
  m_text = new QLabel(QString::fromUtf8("正在连接服务器，请稍等......"), body);
  m_text->setObjectName("Lbl_Text");
  m_text->setGeometry(10, 8, body->width() - 20, 24);
  m_address = new QLabel(body);
  // Plain text, so the address is never read as markup.
  m_address->setTextFormat(Qt::PlainText);
  m_address->setObjectName("Lbl_Address");
  m_address->setGeometry(10, 34, body->width() - 20, 24);
  m_address->setStyleSheet("color: #555555;");
}

void TFrm_LinkWait::ShowWaiting(const QString& address) {
  m_address->setText(QString::fromUtf8("服务器地址：") + address);
  // Without a primary screen it falls back to a 1024 by 768 area.
  QRect area(0, 0, 1024, 768);
  if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
  // Where a tray's balloon would stand.
  move(area.right() + 1 - width() - 1, area.bottom() + 1 - height());
  if (!isVisible()) show();
  raise();
}

QStringList TFrm_LinkWait::Lines() const { return {m_title->text(), m_text->text(), m_address->text()}; }

void TFrm_LinkWait::mousePressEvent(QMouseEvent* event) {
  // As a balloon goes with a click; a second start brings it back while the seat still waits.
  if (event->button() == Qt::LeftButton) hide();
}

}  // namespace quorvan::seat
