/*
 * Builds the fixed 380 x 200 unlock window by hand: a title bar, a lock picture, a password label
 * and field, and an OK button, all placed from the constants below. Enter in the field and a click
 * on OK both reach DoUnlock. DoUnlock passes the typed text to CheckPassword and, on true, clears
 * and hides the window before calling OnUnlocked. closeEvent refuses every close unless
 * ClosingAllowed allows it.
 */
#include "seatclient/control/TFrm_LockLogin.h"

#include "common/ui/TStarPasswordStyle.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

namespace quorvan::seat {

namespace {

constexpr int kTitleHeight = 30;
constexpr int kPictureSize = 64;
constexpr int kMargin = 20;
constexpr int kFieldWidth = 190;
constexpr int kFieldHeight = 24;
constexpr int kButtonWidth = 80;

}  // namespace

TFrm_LockLogin::TFrm_LockLogin(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("Frm_LockLogin");
  setWindowTitle(QString::fromUtf8("计算机锁定"));
  setFixedSize(kWidth, kHeight);
  auto* title = new QLabel(QString::fromUtf8("  计算机锁定"), this);
  title->setObjectName("Lbl_Title");
  title->setGeometry(0, 0, kWidth, kTitleHeight);
  title->setStyleSheet("background:#2b5797;color:white;font-weight:bold;");
  auto* picture = new QLabel(this);
  picture->setObjectName("Img_Lock");
  picture->setGeometry(kMargin, kTitleHeight + kMargin, kPictureSize, kPictureSize);
  picture->setText(QString::fromUtf8("🔒"));
  picture->setAlignment(Qt::AlignCenter);
  picture->setStyleSheet("font-size:40px;");
  // The text column starts after both margins and the picture: 20 * 2 + 64 = 104 px from the left.
  const int left = kMargin * 2 + kPictureSize;
  auto* label = new QLabel(QString::fromUtf8("输入密码："), this);
  label->setObjectName("Lbl_Password");
  label->setGeometry(left, kTitleHeight + kMargin, kFieldWidth, kFieldHeight);
  m_password = new QLineEdit(this);
  m_password->setObjectName("Edt_Password");
  ui::TStarPasswordStyle::Apply(m_password);
  // The field sits 6 px below the label: y = 30 + 20 + 24 + 6 = 80.
  m_password->setGeometry(left, kTitleHeight + kMargin + kFieldHeight + 6, kFieldWidth, kFieldHeight);
  connect(m_password, &QLineEdit::returnPressed, this, &TFrm_LockLogin::DoUnlock);
  m_ok = new QPushButton(QString::fromUtf8("确定"), this);
  m_ok->setObjectName("Btn_Ok");
  // The button is anchored to the bottom-right corner: x = 380 - 20 - 80 = 280, y = 200 - 20 - 24
  // - 6 = 150, height 30.
  m_ok->setGeometry(kWidth - kMargin - kButtonWidth, kHeight - kMargin - kFieldHeight - 6, kButtonWidth,
                    kFieldHeight + 6);
  connect(m_ok, &QPushButton::clicked, this, &TFrm_LockLogin::DoUnlock);
}

void TFrm_LockLogin::OpenUnlock() {
  m_password->clear();
  // Centred on the primary screen's full geometry; with no screen the window keeps its position.
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
  show();
  raise();
  activateWindow();
  m_password->setFocus();
}

void TFrm_LockLogin::DoUnlock() {
  // Does nothing while hidden or without a checker, so a stray Enter or a click forwarded by the
  // lock screen is ignored.
  if (!isVisible() || !CheckPassword) return;
  // A wrong password, no answer or another status keep the lock without a word.
  if (!CheckPassword(m_password->text().toStdString())) return;
  // Cleared before hiding, so the typed password does not stay in the hidden field.
  m_password->clear();
  hide();
  if (OnUnlocked) OnUnlocked();
}

void TFrm_LockLogin::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0xF0, 0xF0, 0xF0));
  painter.setPen(QColor(0x2b, 0x57, 0x97));
  // Inset by one pixel so the right and bottom edges of the border fall inside the widget.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// Without a ClosingAllowed hook, every close is refused.
void TFrm_LockLogin::closeEvent(QCloseEvent* event) {
  // Only the right password closes it, or the program's quit.
  if (!ClosingAllowed || !ClosingAllowed()) event->ignore();
}

}  // namespace quorvan::seat
