#include "seatclient/TfrmDlg.h"

#include "common/ui/TWindowDrag.h"
#include "platform/TextCodec.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace quorvan::seat {

namespace {
constexpr int kWidth = 257;
constexpr int kHeight = 123;
constexpr int kTitleHeight = 30;
constexpr int kCloseRight = 30;  // the close sign's left edge, from the dialog's right
constexpr int kTextWidth = 200;
constexpr int kTextHeight = 40;

QPointer<QWidget> g_centre;
}  // namespace

TfrmDlg::TfrmDlg(QWidget* parent) : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog) {
  setObjectName("TfrmDlg");
  setFixedSize(kWidth, kHeight);
  // By object name: a type selector would have to spell the class with its namespace.
  setStyleSheet("#TfrmDlg { background: white; border: 1px solid #8A8C8B; }");
  m_title = new QLabel(this);
  m_title->setObjectName("Lbl_Title");
  // Captions and texts carry the core's and the desk's words: shown as received.
  m_title->setTextFormat(Qt::PlainText);
  m_title->setGeometry(8, 0, kWidth - 40, kTitleHeight);
  m_close = new QPushButton(QString::fromUtf8("×"), this);
  m_close->setObjectName("But_Close");
  m_close->setFlat(true);
  m_close->setGeometry(kWidth - kCloseRight, 2, 26, 26);
  connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
  // The title bar (its label with it) moves the dialog, across the width its text gives it.
  (new ui::TWindowDrag(this))->AddArea(this, QRect(0, 0, QWIDGETSIZE_MAX, kTitleHeight));
  m_icon = new QLabel(this);
  m_icon->setObjectName("Img_Icon");
  m_icon->setGeometry(10, 45, 32, 32);
  m_text = new QLabel(this);
  m_text->setObjectName("Pnl_Text");
  m_text->setTextFormat(Qt::PlainText);
  m_text->setGeometry(45, 41, kTextWidth, kTextHeight);
  m_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_ok = new QPushButton(QString::fromUtf8("确定"), this);
  m_ok->setObjectName("But_Ok");
  m_cancel = new QPushButton(QString::fromUtf8("取消"), this);
  m_cancel->setObjectName("But_Cancel");
  connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
  m_timer = new QTimer(this);
  m_timer->setInterval(kTickMs);
  m_timer->setSingleShot(true);
  connect(m_timer, &QTimer::timeout, this, &TfrmDlg::Tick);
}

void TfrmDlg::Setup(const QString& text, const QString& caption, int icon, int buttonMode, int countdownMs) {
  static const QStyle::StandardPixmap kIcons[] = {QStyle::SP_MessageBoxQuestion, QStyle::SP_MessageBoxInformation,
                                                  QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical};
  m_icon->setPixmap(style()->standardIcon(kIcons[icon >= 0 && icon <= 3 ? icon : 0]).pixmap(32, 32));
  m_caption = caption;
  m_title->setText(caption);
  // What the window manager lists it as; the countdown shows in the drawn title only.
  setWindowTitle(caption);
  m_text->setText(text);
  // Sized by the longest line's bytes times the width of "1", as the original measured it.
  const QFontMetrics metrics(m_text->font());
  const QStringList lines = text.split('\n');
  int longest = 0;
  for (const QString& line : lines) {
    longest = std::max(longest, static_cast<int>(platform::Utf8ToGbk(line.toStdString()).size()));
  }
  const int needWidth = longest * metrics.horizontalAdvance('1');
  const int needHeight = static_cast<int>(lines.size()) * metrics.height();
  int width = kWidth;
  int height = kHeight;
  QRect textRect = m_text->geometry();
  if (needWidth > kTextWidth) {
    width += needWidth - 190;
    textRect.setWidth(needWidth);
  }
  if (needHeight > kTextHeight) {
    height += needHeight - kTextHeight;
    textRect.setHeight(needHeight);
  }
  setFixedSize(width, height);
  // The title bar grows with the dialog; its close sign stays in the corner.
  m_title->setGeometry(8, 0, width - 40, kTitleHeight);
  m_close->move(width - kCloseRight, 2);
  m_text->setGeometry(textRect);
  const int barLeft = (width - 160) / 2;
  const int barTop = height - kHeight + 84;
  if (buttonMode == 1) {
    m_cancel->hide();
    m_ok->setGeometry(barLeft + 47, barTop + 4, 62, 26);
  } else {
    m_cancel->show();
    m_ok->setGeometry(barLeft + 13, barTop + 4, 62, 26);
    m_cancel->setGeometry(barLeft + 85, barTop + 4, 62, 26);
  }
  m_remainingMs = std::max(countdownMs, 0);
  if (m_remainingMs > 0) m_timer->start();
}

void TfrmDlg::Tick() {
  m_timer->stop();
  m_remainingMs -= kTickMs;
  const int seconds = (std::max(m_remainingMs, 0) + 999) / 1000;
  m_title->setText(m_caption + "(" + QString::number(seconds) + QString::fromUtf8("秒钟后关闭)"));
  if (m_remainingMs <= 0) {
    accept();
    return;
  }
  m_timer->start();
}

QString TfrmDlg::TitleText() const { return m_title->text(); }

void TfrmDlg::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  QDialog::keyReleaseEvent(event);
}

void SetMessageBoxCentre(QWidget* mainWindow) { g_centre = mainWindow; }

QPoint MessageBoxPlace(QSize size) {
  QWidget* main = g_centre.data();
  QScreen* screen = main ? main->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
  const bool shown = main && main->isVisible() && !main->isMinimized();
  const QRect around = shown ? main->frameGeometry() : area;
  QPoint at(around.x() + (around.width() - size.width()) / 2, around.y() + (around.height() - size.height()) / 2);
  // A main window partly off the screen still leaves the box whole on it.
  at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
  at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
  return at;
}

bool ShowMsgDlg(const QString& text, const QString& caption, int icon, int buttonMode, int countdownMs, QWidget* parent) {
  TfrmDlg dialog(parent);
  dialog.Setup(text, caption, icon, buttonMode, countdownMs);
  // Placed here, not by the parent: every box stands on the main window, the call window's too,
  // and a parent hidden or never shown sits anywhere.
  dialog.move(MessageBoxPlace(dialog.size()));
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace quorvan::seat
