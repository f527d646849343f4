/*
 * Builds a frameless member log-in window with fixed geometry, checks the typed name and password,
 * and passes the log-in to the MemberLogin callback. The outcome is reported through OnLoggedIn or
 * shown in the info label. Typing in the name field fills a list of mail-domain completions,
 * driven by arrow keys, Enter, Tab and clicks. An application-wide event filter is installed while
 * the window is shown and removed when it hides. It routes keys in the two fields and closes the
 * window, or hides the list, on presses elsewhere. m_taking marks text changes made by the code,
 * so they do not rebuild the list.
 */
#include "seatclient/member/TFrm_Login.h"

#include "common/ui/TStarPasswordStyle.h"
#include "common/ui/TWindowDrag.h"
#include "seatclient/SeatPublic.h"
#include "seatclient/member/TMemberSite.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QUrl>

namespace quorvan::seat {

namespace {

constexpr const char* kPrompt = "#BCBCBC";
constexpr const char* kError = "#FF6600";
constexpr const char* kBusy = "#008000";
// Shared by the title label, the drag area and the painted gradient, so all three line up.
constexpr int kTitleHeight = 30;
// The password shows as "*", whatever the style's own mask character.

QString u(const char* text) { return QString::fromUtf8(text); }

// A label that acts on a left click.
class ClickLabel : public QLabel {
 public:
  ClickLabel(const QString& text, QWidget* parent, std::function<void()> action)
      : QLabel(text, parent), m_action(std::move(action)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // The action runs only if the release is still inside the label, so pressing and dragging off
  // cancels it.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_action) m_action();
  }

 private:
  std::function<void()> m_action;
};

}  // namespace

// Suggestions offers these domains in this order.
const std::array<const char*, 11> TFrm_Login::kDomains = {"@qq.com",    "@163.com",     "@126.com",   "@sina.com",
                                                          "@sohu.com",  "@139.com",     "@yeah.net",  "@gmail.com",
                                                          "@hotmail.com", "@outlook.com", "@yahoo.com"};

QString TFrm_Login::CheckInput(const QString& name, const QString& password, bool loggedIn, int& focus) {
  const QString trimmed = name.trimmed();
  // focus is moved forward before each stage, so it names the field of whichever check fails; a
  // name error leaves it at 0.
  focus = 0;
  if (trimmed.isEmpty()) return u("× 请输入用户名！");
  // "@" after the first character, and the first "." at least two places after the first "@".
  const qsizetype at = trimmed.indexOf('@');
  const qsizetype dot = trimmed.indexOf('.');
  if (at < 1 || dot < 0 || dot - at < 2) return u("× 用户名格式不正确！");
  focus = 1;
  if (password.trimmed().isEmpty()) return u("× 请输入密码！");
  focus = -1;
  // A logged-in member is checked only after both fields pass. focus stays -1 for this message and
  // for success.
  if (loggedIn) return u("× 您已经登录，请关闭登录窗体！");
  return QString();
}

QStringList TFrm_Login::Suggestions(const QString& typed) {
  QStringList list;
  qsizetype start = 0;
  while (start < typed.size() && typed[start] == ' ') ++start;
  const QString name = typed.mid(start);
  const qsizetype at = name.indexOf('@');
  if (at >= 0) {
    const QString prefix = name.left(at);
    const QString suffix = name.mid(at);
    for (const char* domain : kDomains) {
      if (QString::fromLatin1(domain).startsWith(suffix)) list << prefix + QString::fromLatin1(domain);
    }
  } else {
    for (const char* domain : kDomains) list << name + QString::fromLatin1(domain);
  }
  return list;
}

TFrm_Login::TFrm_Login(QWidget* mainWindow)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_main(mainWindow) {
  setObjectName("TFrm_Login");
  setWindowTitle(u("用户登录"));
  setFixedSize(kWidth, kHeight);
  auto* title = new QLabel(u("用户登录"), this);
  title->setObjectName("Lbl_Title");
  title->setGeometry(12, 0, 200, kTitleHeight);
  title->setStyleSheet("color: white; font-weight: bold;");
  // Presses on the title text fall through to the window itself, where the drag area lies.
  title->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* close = new QPushButton(u("×"), this);
  close->setObjectName("But_Close");
  close->setGeometry(kWidth - 34, 3, 28, 24);
  close->setFlat(true);
  close->setStyleSheet("QPushButton { color: white; border: none; } QPushButton:hover { background: #2C9BD6; }");
  // QWidget::close only hides this window, so OpenLogin can show it again.
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  // The title bar moves the window (the suggestion list goes with any press: the application filter).
  (new ui::TWindowDrag(this))->AddArea(this, QRect(0, 0, kWidth, kTitleHeight));

  m_info = new QLabel(this);
  m_info->setObjectName("Lbl_Info");
  // Also the web service's reply to a failed log-in: shown as received.
  m_info->setTextFormat(Qt::PlainText);
  m_info->setGeometry(93, 52, 240, 20);
  auto* nameCaption = new QLabel(u("用户名："), this);
  nameCaption->setGeometry(30, 80, 60, 24);
  m_name = new QLineEdit(this);
  m_name->setObjectName("Edt_UserName");
  m_name->setGeometry(93, 80, 180, 24);
  m_name->setMaxLength(kMaxLength);
  auto* passwordCaption = new QLabel(u("密　码："), this);
  passwordCaption->setGeometry(30, 114, 60, 24);
  m_password = new QLineEdit(this);
  m_password->setObjectName("Edt_PassWord");
  m_password->setGeometry(93, 114, 180, 24);
  m_password->setMaxLength(kMaxLength);
  ui::TStarPasswordStyle::Apply(m_password);
  auto* forgot = new ClickLabel(u("忘记密码？"), this, [this] { forgotPassword(); });
  forgot->setObjectName("Lbl_GetPassword");
  forgot->setGeometry(280, 114, 64, 24);
  forgot->setStyleSheet("color: #1284C2;");

  // The image and the caption share one rectangle, and both run DoLogin, so a click anywhere on
  // the button logs in.
  auto* loginImage = new ClickLabel(QString(), this, [this] { DoLogin(); });
  loginImage->setObjectName("Img_Login");
  loginImage->setGeometry(93, 150, 180, 30);
  loginImage->setStyleSheet("background: #1284C2; border-radius: 4px;");
  auto* loginCaption = new ClickLabel(u("登 录"), this, [this] { DoLogin(); });
  loginCaption->setObjectName("Lbl_Login");
  loginCaption->setGeometry(93, 150, 180, 30);
  loginCaption->setAlignment(Qt::AlignCenter);
  loginCaption->setStyleSheet("color: white; font-size: 14px; font-weight: bold;");

  auto* qq = new ClickLabel(u("QQ登录"), this, [this] {
    // Passes the return code stored by the last OpenLogin.
    if (OnQqLogin) OnQqLogin(m_returnCode);
  });
  qq->setObjectName("Img_QQLogin");
  qq->setGeometry(30, 194, 64, 22);
  qq->setAlignment(Qt::AlignCenter);
  qq->setStyleSheet("color: white; background: #12B7F5; border-radius: 3px;");
  auto* none = new QLabel(u("还没有账号？"), this);
  none->setGeometry(170, 194, 84, 22);
  none->setStyleSheet("color: #666666;");
  auto* reg = new ClickLabel(u("立刻免费注册"), this, [this] {
    if (OnRegister) OnRegister();
  });
  reg->setObjectName("Lbl_Register");
  reg->setGeometry(254, 194, 90, 22);
  reg->setStyleSheet("color: #FF6600;");

  m_list = new QListWidget(this);
  m_list->setObjectName("Lst_Mail");
  m_list->setMouseTracking(true);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The list never takes focus, so keys stay in the name field while the arrows move its
  // selection.
  m_list->setFocusPolicy(Qt::NoFocus);
  m_list->hide();
  // Hovering makes an item current, so a following Enter or Tab takes the hovered suggestion.
  connect(m_list, &QListWidget::itemEntered, this, [this](QListWidgetItem* item) { m_list->setCurrentItem(item); });
  connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    m_list->setCurrentItem(item);
    takeSuggestion();
    m_name->setFocus();
  });
  connect(m_name, &QLineEdit::textChanged, this, &TFrm_Login::nameChanged);
  m_name->installEventFilter(this);
  m_password->installEventFilter(this);

  // The default opener; it can be replaced with another function.
  OpenInBrowser = [](const std::string& url) { OpenUrlInBrowser(url); };
  setInfo(u("请输入登录信息:"), kPrompt);
}

// Removes the application-wide filter so no later event reaches this window once it is destroyed.
TFrm_Login::~TFrm_Login() { qApp->removeEventFilter(this); }

void TFrm_Login::setInfo(const QString& text, const char* colour) {
  m_info->setText(text);
  m_info->setStyleSheet(QString("color: %1;").arg(QString::fromLatin1(colour)));
}

void TFrm_Login::OpenLogin(int returnCode) {
  setInfo(u("请输入登录信息:"), kPrompt);
  // Without m_taking, clearing the name would run nameChanged, which for "" shows all 11
  // suggestions.
  m_taking = true;
  m_name->clear();
  m_password->clear();
  m_taking = false;
  m_list->hide();
  m_outcome = 0;
  m_returnCode = returnCode;
  // Centres on the main window. With the main window's centre at (960, 540) and this window's rect
  // centre at (174, 114) for 350×230, it moves to (786, 426).
  if (m_main) move(m_main->geometry().center() - rect().center());
  show();
  raise();
  activateWindow();
  m_name->setFocus();
}

void TFrm_Login::DoLogin() {
  int focus = -1;
  // A missing callback counts as no member logged in.
  const bool loggedIn = MemberLoggedIn && MemberLoggedIn();
  const QString error = CheckInput(m_name->text(), m_password->text(), loggedIn, focus);
  if (!error.isEmpty()) {
    setInfo(error, kError);
    if (focus == 0) m_name->setFocus();
    if (focus == 1) m_password->setFocus();
    return;
  }
  setInfo(u("正在登陆，请稍候......"), kBusy);
  // Paints the busy text now, because the MemberLogin call below holds the event loop until it
  // returns.
  m_info->repaint();
  // Blocks the window until the site answers.
  setEnabled(false);
  // Without a MemberLogin callback the outcome is 0, which leads to the general failure text.
  m_outcome = MemberLogin ? MemberLogin(m_name->text().trimmed().toStdString(), m_password->text().trimmed().toStdString()) : 0;
  setEnabled(true);
  // The window closes before OnLoggedIn runs, so the handler sees it already hidden.
  if (IsLoginAccepted(m_outcome)) {
    close();
    if (OnLoggedIn) OnLoggedIn(m_outcome, m_returnCode);
  } else if (m_outcome == -2) {
    setInfo(u("× 用户名或密码错误，请重新输入！"), kError);
    m_name->setFocus();
  } else {
    setInfo(u("× 登录失败，请重试！"), kError);
  }
}

void TFrm_Login::nameChanged(const QString& text) {
  if (m_taking) return;
  m_list->clear();
  const QStringList entries = Suggestions(text);
  if (entries.isEmpty()) {
    m_list->hide();
    return;
  }
  m_list->addItems(entries);
  // Height example: a 13-pixel font gives rows of 14. Three entries with a 1-pixel frame need 44
  // pixels. Eleven entries would need 156, which kMaxListHeight caps at 117.
  const int row = m_list->fontMetrics().height() + 1;
  // The list starts one pixel above the edit's bottom row. For the edit at y 80 with height 24,
  // the bottom is 103, so the list top is 102.
  m_list->setGeometry(m_name->x(), m_name->geometry().bottom() - 1, m_name->width(),
                      std::min(static_cast<int>(entries.size()) * row + 2 * m_list->frameWidth(), kMaxListHeight));
  // The first suggestion is preselected, so Enter or Tab takes it straight away.
  m_list->setCurrentRow(0);
  m_list->show();
  m_list->raise();
}

void TFrm_Login::takeSuggestion() {
  // With the list hidden or no row current, the name stays as typed.
  if (!m_list->isVisible() || !m_list->currentItem()) return;
  m_taking = true;
  m_name->setText(m_list->currentItem()->text());
  m_taking = false;
  // Puts the cursor after the completed name without selecting it.
  m_name->end(false);
  m_list->hide();
}

void TFrm_Login::forgotPassword() {
  // The name stays one path item whatever is typed ("@" and "." as they are).
  const std::string url = m_site + "User/getPassword" + "/user_name/" +
                          QUrl::toPercentEncoding(m_name->text().trimmed(), "@").toStdString();
  if (OpenInBrowser) OpenInBrowser(url);
  close();
}

bool TFrm_Login::eventFilter(QObject* watched, QEvent* event) {
  // Only the two fields get key handling; all other key presses pass on.
  if (event->type() == QEvent::KeyPress && (watched == m_name || watched == m_password)) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (watched == m_name) {
      switch (key->key()) {
        case Qt::Key_Down:
          if (m_list->isVisible()) {
            // Down stops at the last row and Up stops at row 0. Up in the name field is consumed
            // even with no list shown.
            m_list->setCurrentRow(std::min(m_list->currentRow() + 1, m_list->count() - 1));
          } else {
            m_password->setFocus();
          }
          return true;
        case Qt::Key_Up:
          if (m_list->isVisible()) m_list->setCurrentRow(std::max(m_list->currentRow() - 1, 0));
          return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
          takeSuggestion();
          // Enter and Tab take the current suggestion (if the list is shown) and move to the
          // password. Tab is consumed, so the default focus chain is not used.
          m_password->setFocus();
          return true;
        default:
          break;
      }
    } else {
      if (key->key() == Qt::Key_Up) {
        m_name->setFocus();
        return true;
      }
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        DoLogin();
        return true;
      }
    }
  }
  // Mouse presses reach this filter only through the application-wide install, which holds while
  // the window is shown.
  if (event->type() == QEvent::MouseButtonPress && isVisible()) {
    const auto button = static_cast<QMouseEvent*>(event)->button();
    if (button != Qt::LeftButton && button != Qt::RightButton) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    // A press in the main window closes this window; one here, outside the list, hides the list.
    if (m_main && widget->window() == m_main) {
      close();
    } else if (widget->window() == this && widget != m_list && !m_list->isAncestorOf(widget)) {
      m_list->hide();
    }
  }
  // Presses are never consumed, so after the window closes or the list hides, the press still
  // reaches the widget it was meant for.
  return QWidget::eventFilter(watched, event);
}

void TFrm_Login::showEvent(QShowEvent* event) {
  // Installed only while shown, so a hidden window neither closes itself nor sees other windows'
  // events.
  qApp->installEventFilter(this);
  QWidget::showEvent(event);
}

void TFrm_Login::hideEvent(QHideEvent* event) {
  qApp->removeEventFilter(this);
  // The list is hidden with the window, so it is not visible when the window shows again.
  m_list->hide();
  QWidget::hideEvent(event);
}

// Paints the background, the title gradient over kTitleHeight, and a one-pixel border. The -1
// keeps the right and bottom edges inside the widget.
void TFrm_Login::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0xF7, 0xFB, 0xFE));
  QLinearGradient title(0, 0, 0, kTitleHeight);
  title.setColorAt(0, QColor(0x2C, 0x9B, 0xD6));
  title.setColorAt(1, QColor(0x12, 0x84, 0xC2));
  painter.fillRect(0, 0, width(), kTitleHeight, title);
  painter.setPen(QColor(17, 54, 83));
  painter.drawRect(0, 0, width() - 1, height() - 1);
}

}  // namespace quorvan::seat
