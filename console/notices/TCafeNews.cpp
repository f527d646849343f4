/*
 * Turns the core's packets about the cafe into what the desk shows: the message count label of the
 * bottom bar, pop-up notices passed to ShowNotice, and a red ticker line in the top bar. Each
 * Show* method reads a packet body, parses its JSON leniently through memberText and memberInt,
 * and returns false before any change when the body cannot be read. Console notices of type 1 go
 * to ShowTicker, which restarts a 250 ms timer whose ticks type the text in and scroll it out.
 * Presses on either label are caught by the event filter and turned into OpenUrl or
 * MessagesClicked calls.
 */
#include "console/notices/TCafeNews.h"

#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "platform/Json.h"

#include <QDateTime>
#include <QTimeZone>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QRegularExpression>

namespace quorvan::console {

namespace {

constexpr char16_t kIdeographicSpace = u'\u3000';

// A JSON member as text, whether the writer sent a number or a string.
QString memberText(const Json::Value& root, const char* name) {
  const Json::Value& v = root[name];
  if (v.isString()) return QString::fromStdString(v.asString());
  if (v.isIntegral()) return QString::number(v.asLargestInt());
  // Integers come back in decimal; floats, booleans, arrays and absent members all give empty
  // text.
  return QString();
}

int memberInt(const Json::Value& root, const char* name) {
  bool ok = false;
  // Trimmed first, so " 12 " reads as 12; empty or non-integer text reads as 0.
  const int value = memberText(root, name).trimmed().toInt(&ok);
  return ok ? value : 0;
}

}  // namespace

TCafeNews::TCafeNews(QLabel* ticker, QLabel* messages, QObject* parent)
    : QObject(parent), m_ticker(ticker), m_messages(messages) {
  m_ticker->setObjectName("Lbl_VipMsg");
  // At most its width, and only what the bar has left once its other items have theirs: its text
  // never squeezes the page and frame buttons.
  m_ticker->setMaximumWidth(kTickerWidth);
  m_ticker->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Right alignment matters to the ticker: the blanks appended after the text push it leftwards,
  // which makes it scroll.
  m_ticker->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_ticker->setStyleSheet("color: red;");
  m_ticker->setCursor(Qt::PointingHandCursor);
  m_ticker->setTextFormat(Qt::PlainText);
  m_ticker->hide();
  // Both labels report their events to this object's eventFilter, which turns presses into
  // actions.
  m_ticker->installEventFilter(this);
  m_messages->setObjectName("Lbl_Message");
  m_messages->installEventFilter(this);
  m_timer.setInterval(kTickerMs);
  connect(&m_timer, &QTimer::timeout, this, &TCafeNews::Timer_VipMsgTimer);
}

QString TCafeNews::MessageCountHtml(int count, const QString& pcName, std::int64_t time) {
  // The time is shifted by eight hours and formatted as UTC, so a time of 0 shows as 08:00:00.
  const QString at = QDateTime::fromSecsSinceEpoch(time + kBeijingOffsetSeconds, QTimeZone::utc()).toString("hh:mm:ss");
  return QString::fromUtf8("<p class='fs14' style='line-height:26px;'>您有新的网吧留言,共有<span class='fs16 b ff30'>") +
         QString::number(count) + QString::fromUtf8("</span>条未处理<br />最新留言来自<span class='b'>") +
         pcName.toHtmlEscaped() + QString::fromUtf8(" </span><span class='ml10'>") + at +
         QString::fromUtf8("</span><br />请尽快处理</p>");
}

bool TCafeNews::ShowMessageCount(const std::string& packet) {
  common::TJsonTextRec rec;
  Json::Value root;
  if (!common::TPacketBuilder::ReadRec(packet, rec) || !platform::JsonRead(rec.text, root) || !root.isObject()) {
    return false;
  }
  const int count = memberInt(root, "count");
  // The label follows every readable packet, even with count 0; the pop-up needs isnew 1 and a
  // positive count as well.
  m_messages->setText(QString::fromUtf8("网吧留言[%1]").arg(count));
  if (memberInt(root, "isnew") == 1 && count > 0 && ShowNotice) {
    // An absent or non-numeric time gives 0 here.
    ShowNotice(MessageCountHtml(count, memberText(root, "pcname"), memberText(root, "time").toLongLong()), QString(),
               kMessageNoticeType);
  }
  return true;
}

bool TCafeNews::ShowConsoleNotice(const std::string& packet) {
  common::TFourPieceTextRec rec;
  Json::Value root;
  if (!common::TPacketBuilder::ReadRec(packet, rec) || !platform::JsonRead(rec.text, root) || !root.isObject()) {
    return false;
  }
  // The maker's texts may hold HTML: they stay as sent.
  const QString content = memberText(root, "content");
  const QString href = memberText(root, "href");
  // An absent or unreadable type reads as 0 and takes the default, linked notice.
  switch (memberInt(root, "type")) {
    case 1:
      ShowTicker(content, href);
      break;
    case 2:
      if (ShowNotice) ShowNotice(content, QString(), kPrizeNoticeType);
      break;
    default:
      if (ShowNotice) ShowNotice(content, href, kLinkNoticeType);
      break;
  }
  return true;
}

bool TCafeNews::ShowUpdateLink(const std::string& packet) {
  common::TGotoUrlRec rec;
  if (!common::TPacketBuilder::ReadRec(packet, rec)) return false;
  // Once per object: the flag is set even without ShowNotice, and later readable packets return
  // true and show nothing.
  if (m_updateLinkShown) return true;
  m_updateLinkShown = true;
  if (ShowNotice) {
    ShowNotice(QString::fromUtf8(" 网吧Velquist发现新版本：<br /> 版本号：") + QString::fromStdString(rec.version) +
                   "<br />" + QString::fromUtf8(" 发布日期：") + QString::number(rec.releaseDate),
               QString::fromStdString(rec.address), kLinkNoticeType);
  }
  return true;
}

QString TCafeNews::OneLine(const QString& text) {
  // The CR LF alternative comes first, so a Windows line break becomes one blank, not two.
  static const QRegularExpression kBreak(QStringLiteral("\\r\\n|[\\r\\n\\v\\f\\x{85}\\x{2028}\\x{2029}]"));
  QString line = text;
  return line.replace(kBreak, QStringLiteral(" "));
}

void TCafeNews::ShowTicker(const QString& text, const QString& link) {
  // The ticker is one line of the top bar: a break in the notice would grow the bar.
  m_text = OneLine(text);
  m_link = link;
  m_ticker->clear();
  m_ticker->show();
  m_ticker->raise();
  m_position = 0;
  m_timer.start();
}

void TCafeNews::Timer_VipMsgTimer() {
  // Stopping and restarting makes the next tick come a full interval after this work.
  m_timer.stop();
  const int length = static_cast<int>(m_text.size());
  // For "AB": ticks show "", "A", "AB", then "AB" plus one blank, two blanks, and so on, while the
  // text moves left.
  if (m_position > length) {
    const QString blanks(m_position - length, QChar(kIdeographicSpace));
    m_ticker->setText(m_text + blanks);
    // Once the blanks alone fill the label's width, the text is off the left edge and typing
    // starts again from nothing.
    if (m_ticker->fontMetrics().horizontalAdvance(blanks) < m_ticker->width()) ++m_position;
    else m_position = 0;
  } else {
    m_ticker->setText(m_text.left(m_position));
    ++m_position;
  }
  m_timer.start();
}

void TCafeNews::Lbl_VipMsgMouseDown() {
  m_ticker->hide();
  m_timer.stop();
  // The stored link is passed on even when it is empty.
  if (OpenUrl) OpenUrl(m_link);
}

bool TCafeNews::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_ticker && event->type() == QEvent::MouseButtonPress) {
    Lbl_VipMsgMouseDown();
    // Returning true consumes the press so the label does nothing further with it.
    return true;
  }
  if (watched == m_messages && event->type() == QEvent::MouseButtonPress) {
    if (MessagesClicked) MessagesClicked();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace quorvan::console
