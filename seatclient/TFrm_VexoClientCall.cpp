/*
 * Builds the seat's frameless call window: it creates every child at a fixed position, and
 * SetupCallWindow later places and shows the call buttons, fills the quick-phrase menu and
 * registers the global hot key from the TLocalInfo settings. Each request goes through
 * THttp::CallHelp with a kind number: 1 to 3 from the buttons, 2 from the hot key, 4 for a typed
 * message. The integer answer picks which TMsg text is shown through the replaceable ShowMessage.
 * toggleConversation and addLine share m_lineCount to cap the conversation's length, and
 * SetCompact switches between the two fixed heights.
 */
#include "seatclient/TFrm_VexoClientCall.h"

#include "common/ui/Captions.h"
#include "common/ui/PlainTextLines.h"
#include "common/ui/TMenuOnHover.h"
#include "common/ui/TTextLengthBound.h"
#include "common/ui/TWindowDrag.h"

#include "common/UPublic.h"
#include "seatclient/THttp.h"
#include "seatclient/TLocalInfo.h"
#include "seatclient/TMsg.h"
#include "seatclient/TfrmDlg.h"
#include "seatclient/SeatPublic.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimeZone>
#include <QWindow>

namespace quorvan::seat {

namespace {

constexpr int kTitleHeight = 30;
constexpr int kButtonTop = 58;
constexpr int kButtonWidth = 71;
constexpr int kButtonHeight = 74;
constexpr int kMessageButtonLeft = 285;
// Horizontal distance between button left edges, which is the 71 px width plus a 14 px gap;
// SetupCallWindow steps leftwards from the message button by this amount.
constexpr int kButtonStep = 85;
// Countdowns in milliseconds passed to ShowMessage: the shorter one after an accepted call, the
// longer one after a refused or failed request.
constexpr int kAcceptedCountdownMs = 1500;
constexpr int kRefusedCountdownMs = 3000;


// Makes a styled button at x = 0 and hides it; the caller or SetupCallWindow moves it into place
// and decides whether it is shown.
QPushButton* callButton(const char* name, const char* caption, QWidget* parent) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setObjectName(name);
  button->setGeometry(0, kButtonTop, kButtonWidth, kButtonHeight);
  button->setStyleSheet("QPushButton { background: #1284C2; color: white; border-radius: 6px; }"
                        "QPushButton:hover { background: #2C9BD6; }");
  button->hide();
  return button;
}

}  // namespace

TFrm_VexoClientCall::TFrm_VexoClientCall(THttp& http, const TMsg& msg, const TLocalInfo& info, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_http(http), m_msg(msg), m_info(info) {
  setObjectName("TFrm_VexoClientCall");
  setFixedSize(kWidth, kCompactHeight);
  setWindowTitle(utf8(m_msg.ClientCall_Caption));
  // Defaults to the seat's dialog; the member is public, so it can be swapped for another function
  // with the same parameters.
  ShowMessage = [](const QString& text, const QString& caption, int icon, int mode, int countdown, QWidget* owner) {
    ShowMsgDlg(text, caption, icon, mode, countdown, owner);
  };

  auto* icon = new QLabel(this);
  icon->setObjectName("Img_Icon");
  icon->setGeometry(8, 7, 16, 16);
  icon->setStyleSheet("background: #F5A623; border-radius: 8px;");
  m_title = new QLabel(utf8(m_msg.ClientCall_Caption), this);
  m_title->setObjectName("Lbl_Title");
  // The caption and the hot key come with the core's configuration: shown as received.
  m_title->setTextFormat(Qt::PlainText);
  m_title->setGeometry(30, 0, 160, kTitleHeight);
  m_title->setStyleSheet("color: white; font-weight: bold;");
  m_hotKeyLabel = new QLabel(this);
  m_hotKeyLabel->setObjectName("Lbl_HotKey");
  m_hotKeyLabel->setTextFormat(Qt::PlainText);
  m_hotKeyLabel->setGeometry(190, 0, 150, kTitleHeight);
  auto* close = new QPushButton(QString::fromUtf8("×"), this);
  close->setObjectName("But_Close");
  close->setFlat(true);
  close->setGeometry(kWidth - 30, 3, 24, 24);
  close->setStyleSheet("color: white; border: none; font-size: 16px;");
  // Closing only hides the window, so the object, its conversation and the hot-key registration
  // stay alive.
  connect(close, &QPushButton::clicked, this, &QWidget::hide);
  // The title bar moves the window, its icon, title and hot-key labels with it.
  (new ui::TWindowDrag(this))->AddArea(this, QRect(0, 0, kWidth, kTitleHeight));

  m_waiter = callButton("But_CallWaiter", "呼叫服务员", this);
  m_admin = callButton("But_CallAdmin", "呼叫网管", this);
  m_technician = callButton("But_CallTechnician", "呼叫技术员", this);
  // The kind number passed to Call matches the button: 1 for the waiter, 2 for the administrator,
  // 3 for the technician.
  connect(m_waiter, &QPushButton::clicked, this, [this] { Call(1); });
  connect(m_admin, &QPushButton::clicked, this, [this] { Call(2); });
  connect(m_technician, &QPushButton::clicked, this, [this] { Call(3); });
  m_messageButton = callButton("But_Message", "发送消息", this);
  m_messageButton->move(kMessageButtonLeft, kButtonTop);
  connect(m_messageButton, &QPushButton::clicked, this, &TFrm_VexoClientCall::toggleConversation);

  m_conversation = new QTextEdit(this);
  m_conversation->setObjectName("Edt_Conversation");
  m_conversation->setReadOnly(true);
  m_conversation->setGeometry(15, 152, 350, 155);
  m_message = new QTextEdit(this);
  m_message->setObjectName("Edt_Message");
  m_message->setAcceptRichText(false);
  m_message->setGeometry(15, 321, 264, 46);
  // Limits the message box to kMaxMessageChars characters.
  new ui::TTextLengthBound(m_message, kMaxMessageChars);
  m_send = new QPushButton(QString::fromUtf8("发送"), this);
  m_send->setObjectName("But_Send");
  m_send->setGeometry(285, 321, 60, 46);
  connect(m_send, &QPushButton::clicked, this, &TFrm_VexoClientCall::SendMessage);
  m_phrase = new QPushButton(QString::fromUtf8("▼"), this);
  m_phrase->setObjectName("But_Phrase");
  m_phrase->setGeometry(345, 321, 20, 46);
  m_menu = new QMenu(this);
  m_menu->setObjectName("Pop_Phrase");
  new ui::TMenuOnHover(m_phrase, m_menu);
  // Both edits send their key presses to eventFilter so that Ctrl+Enter or Alt+S can send from
  // either one.
  m_message->installEventFilter(this);
  m_conversation->installEventFilter(this);
  connect(&m_hotKey, &platform::GlobalHotKey::pressed, this, &TFrm_VexoClientCall::HotKeyCall);
  // Starts compact, which hides the conversation, message box, send button and phrase button.
  SetCompact(true);
}

TFrm_VexoClientCall::~TFrm_VexoClientCall() { m_hotKey.Unregister(); }

void TFrm_VexoClientCall::SetupCallWindow() {
  // Buttons fill from the right, starting one step left of the message button. With all three
  // words in callType, the technician button lands at 200, the administrator at 115 and the waiter
  // at 30; with only "call_admin", the administrator button takes 200.
  int x = kMessageButtonLeft - kButtonStep;
  int shown = 0;
  for (auto [word, button] : {std::pair{"call_technician", m_technician}, std::pair{"call_admin", m_admin},
                              std::pair{"call_waiter", m_waiter}}) {
    // This is a plain substring test, so each word can appear anywhere in callType, in any order.
    if (m_info.callType.find(word) == std::string::npos) {
      button->hide();
      continue;
    }
    button->move(x, kButtonTop);
    button->show();
    x -= kButtonStep;
    ++shown;
  }
  // The message button stays visible unless callType contains "call_sting".
  m_messageButton->setVisible(m_info.callType.find("call_sting") == std::string::npos);
  // Read by paintEvent; the update() at the end repaints with the chosen panel colour.
  m_alternativeBackground = shown <= 1;
  // Clearing first means a repeated setup does not duplicate phrases. Each action puts its phrase
  // in the message box and sends it at once, so a failed send leaves the phrase there.
  m_menu->clear();
  for (const QString& phrase : QuickPhrases(m_info.callClientList)) {
    m_menu->addAction(phrase, this, [this, phrase] {
      m_message->setPlainText(phrase);
      SendMessage();
    });
  }
  registerHotKey();
  update();
}

// Splits at the first '+'. A known modifier is ALT or SHIFT, anything else before the '+' means
// Ctrl, and text without a '+' gives Modifier::None. The key must be F1 to F11, otherwise it is
// 12. Example: "CTRL+SHIFT+F3" gives Ctrl, and then the key text "SHIFT+F3" matches nothing, so
// the key is 12.
void TFrm_VexoClientCall::ParseHotKey(const std::string& text, platform::GlobalHotKey::Modifier& modifier,
                                      int& functionKey) {
  const QString all = QString::fromUtf8(text);
  const int plus = all.indexOf('+');
  QString key = all.trimmed().toUpper();
  modifier = platform::GlobalHotKey::Modifier::None;
  if (plus >= 0) {
    const QString mod = all.left(plus).trimmed().toUpper();
    modifier = mod == "ALT" ? platform::GlobalHotKey::Modifier::Alt
               : mod == "SHIFT" ? platform::GlobalHotKey::Modifier::Shift
                                : platform::GlobalHotKey::Modifier::Ctrl;
    key = all.mid(plus + 1).trimmed().toUpper();
  }
  functionKey = 12;
  for (int n = 1; n <= 11; ++n) {
    if (key == QString("F%1").arg(n)) functionKey = n;
  }
}

// The first comma-separated item is skipped, so a list with zero or one item gives no phrases.
QStringList TFrm_VexoClientCall::QuickPhrases(const std::string& list) {
  QStringList phrases;
  const auto items = common::SplitCommaText(list);
  for (std::size_t i = 1; i < items.size(); ++i) phrases << utf8(items[i]);
  return phrases;
}

void TFrm_VexoClientCall::registerHotKey() {
  platform::GlobalHotKey::Modifier modifier;
  int key = 12;
  ParseHotKey(m_info.CallHotKey, modifier, key);
  // Once a key is registered, no new registration is attempted, so a later setup only refreshes
  // the label text.
  const bool ok = m_hotKey.registered() || m_hotKey.Register(modifier, key);
  const QString hotKey = utf8(m_info.CallHotKey);
  if (ok) {
    m_hotKeyLabel->setText("[" + hotKey + QString::fromUtf8("]热键呼叫"));
    m_hotKeyLabel->setStyleSheet("color: #6F6F6F;");
  } else {
    m_hotKeyLabel->setText("[" + hotKey + QString::fromUtf8("]热键冲突"));
    m_hotKeyLabel->setStyleSheet("color: red;");
  }
}

void TFrm_VexoClientCall::SetCompact(bool compact) {
  m_compact = compact;
  // The conversation widgets sit at y = 152 or lower, so they fall below the compact height of 150
  // even before being hidden.
  setFixedSize(kWidth, compact ? kCompactHeight : kExpandedHeight);
  for (QWidget* w : {static_cast<QWidget*>(m_conversation), static_cast<QWidget*>(m_message),
                     static_cast<QWidget*>(m_send), static_cast<QWidget*>(m_phrase)}) {
    w->setVisible(!compact);
  }
  update();
}

void TFrm_VexoClientCall::toggleConversation() {
  // The greeting is added only while the conversation is empty. The net bar name uses NetBarName,
  // falling back to netbarName when NetBarName is empty, and is HTML-escaped before it goes into
  // the markup.
  if (m_conversation->document()->isEmpty()) {
    const QString greeting = "<b><font color=#1284C2>" + QString::fromUtf8("欢迎光临").toHtmlEscaped() +
                             utf8(m_info.NetBarName.empty() ? m_info.netbarName : m_info.NetBarName).toHtmlEscaped() +
                             "<br>" + QString::fromUtf8("请问有什么可以帮助您?").toHtmlEscaped() + "</font></b><br>";
    m_conversation->setHtml(greeting);
    // The greeting counts as three lines toward kMaxLines, the same as one entry from addLine.
    m_lineCount = 3;
    m_conversation->verticalScrollBar()->setValue(m_conversation->verticalScrollBar()->maximum());
  }
  SetCompact(!m_compact);
}

void TFrm_VexoClientCall::addLine(const QString& head, const QString& colour, const QString& text) {
  // Each entry adds 3, so counting from 0 or from 3, the count first exceeds 500 at 501. The next
  // entry then wipes the whole conversation, greeting included, and the count starts again at 0.
  if (m_lineCount > kMaxLines) {
    m_conversation->clear();
    m_lineCount = 0;
  }
  // The head is escaped but the colour is inserted raw, so only the internal colour literals
  // belong here. The text goes through ui::AppendPlainLine with a black, normal-weight format,
  // followed by an empty line as a spacer.
  m_conversation->append("<b><font color=" + colour + ">" + head.toHtmlEscaped() + "</font></b>");
  QTextCharFormat plain;
  plain.setForeground(QColor(Qt::black));
  plain.setFontWeight(QFont::Normal);
  ui::AppendPlainLine(m_conversation, text, plain);
  ui::AppendPlainLine(m_conversation, QString(), plain);
  m_lineCount += 3;
  m_conversation->verticalScrollBar()->setValue(m_conversation->verticalScrollBar()->maximum());
}

void TFrm_VexoClientCall::AddServiceLine(std::int64_t unixTime, const QString& text) {
  // Adds the fixed offset and formats the result in UTC, so the clock does not depend on the
  // machine's time zone; with an offset of one hour, a unixTime of 0 would show 01:00:00.
  // AddOwnLine uses the local clock instead.
  const QDateTime shown = QDateTime::fromSecsSinceEpoch(unixTime + common::kCafeUtcOffsetSeconds, QTimeZone::utc());
  addLine(QString::fromUtf8("服务台 ") + shown.toString("hh:mm:ss"), "#1284C2", text);
}

void TFrm_VexoClientCall::AddOwnLine(const QString& text) {
  addLine(QString::fromUtf8("我 ") + QTime::currentTime().toString("hh:mm:ss"), "#315C31", text);
}

void TFrm_VexoClientCall::Call(int kind) {
  std::string message;
  const int answer = m_http.CallHelp(m_info.clientKey, m_info.pcName, kind, 1, std::string(), message);
  const QString caption = QString::fromUtf8(ui::caption::kHint);
  // 0 shows the accepted text and hides the window. -3 formats the server's message into its text,
  // and -2 keeps its box up for a countdown only for kind 2. A positive answer is formatted into
  // the NotSpace text, and any other value shows LostShow.
  if (answer == 0) {
    ShowMessage(utf8(m_msg.SendText_CallHelp_WinShow), caption, 1, 1, kAcceptedCountdownMs, this);
    hide();
  } else if (answer == -3) {
    ShowMessage(utf8(TMsg::Format(m_msg.SendText_CallHelp_NotTimeBound, message)), caption, 1, 1, kRefusedCountdownMs,
                this);
  } else if (answer == -2) {
    ShowMessage(utf8(m_msg.SendText_CallHelp_PlayIng), caption, 1, 1, kind == 2 ? kRefusedCountdownMs : 0, this);
  } else if (answer > 0) {
    ShowMessage(utf8(TMsg::Format(m_msg.SendText_CallHelp_NotSpace, std::to_string(answer))), caption, 1, 1,
                kRefusedCountdownMs, this);
  } else {
    ShowMessage(utf8(m_msg.SendText_CallHelp_LostShow), caption, 1, 1, kRefusedCountdownMs, this);
  }
}

// The answer is ignored: no box is shown and the window is left as it is.
void TFrm_VexoClientCall::HotKeyCall() {
  std::string message;
  m_http.CallHelp(m_info.clientKey, m_info.pcName, 2, 1, std::string(), message);
}

// A message that is empty after trimming only focuses the box and sends nothing. On failure the
// text stays in the box for another try, and on success the trimmed text is echoed as the user's
// own line and the box is cleared.
void TFrm_VexoClientCall::SendMessage() {
  const QString text = m_message->toPlainText().trimmed();
  if (text.isEmpty()) {
    m_message->setFocus();
    return;
  }
  std::string reply;
  const int answer = m_http.CallHelp(m_info.clientKey, m_info.pcName, 4, 1, text.toStdString(), reply);
  if (answer != 0) {
    ShowMessage(utf8(m_msg.SendText_CallHelp_LostShow), QString::fromUtf8(ui::caption::kHint), 1, 1, kRefusedCountdownMs,
                this);
    return;
  }
  AddOwnLine(text);
  m_message->clear();
}

void TFrm_VexoClientCall::ShowCentred(bool takeFocus) {
  // Centres on the primary screen; when there is no primary screen, the position is left
  // unchanged.
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
  // Mapped without asking the window manager for the focus (a user time of 0). Qt reads the
  // attribute only when it makes the native window, so its window is told each time as well.
  setAttribute(Qt::WA_ShowWithoutActivating, !takeFocus);
  if (QWindow* native = windowHandle()) native->setProperty("_q_showWithoutActivating", !takeFocus);
  show();
  raise();
  if (takeFocus) activateWindow();
}

void TFrm_VexoClientCall::keyPressEvent(QKeyEvent* event) { QWidget::keyPressEvent(event); }

bool TFrm_VexoClientCall::eventFilter(QObject* watched, QEvent* event) {
  // Active only while expanded. Ctrl with Return or keypad Enter, or Alt+S, sends the message and
  // consumes the key; other keys pass on, so a plain Enter still adds a new line to the message
  // box.
  if ((watched == m_message || watched == m_conversation) && event->type() == QEvent::KeyPress && !m_compact) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool ctrlEnter = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                           (key->modifiers() & Qt::ControlModifier);
    const bool altS = key->key() == Qt::Key_S && (key->modifiers() & Qt::AltModifier);
    if (ctrlEnter || altS) {
      SendMessage();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Paints the page, the title gradient, the panel behind the buttons (from 10 px above the buttons
// down to 10 px below them) and a one-pixel border.
void TFrm_VexoClientCall::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0xEF, 0xFB, 0xFF));
  QLinearGradient title(0, 0, 0, kTitleHeight);
  title.setColorAt(0, QColor(0x2C, 0x9B, 0xD6));
  title.setColorAt(1, QColor(0x11, 0x36, 0x53));
  painter.fillRect(0, 0, width(), kTitleHeight, title);
  // The alternative background when at most one call button is offered.
  painter.fillRect(10, kButtonTop - 10, width() - 20, kButtonHeight + 20,
                   m_alternativeBackground ? QColor(0xE4, 0xF1, 0xE4) : QColor(0xDD, 0xEE, 0xF8));
  painter.setPen(QColor(17, 54, 83));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace quorvan::seat
