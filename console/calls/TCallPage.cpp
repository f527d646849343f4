/*
 * Keeps the call page's rows in step with call packets. AddCallRow decodes a call record and puts
 * it in the single row for its client key and kind: the row is replaced at the top when the call
 * is newer, or only has its count raised otherwise. It then asks the window for a notice or a
 * recount. MarkRead, reached from SetCallAnswered, turns matching rows read and reports through
 * AllRead once no unread free-text row is left. m_rows must mirror the list's items, so rows are
 * deleted or cleared only through AddCallRow and Clear.
 */
#include "console/calls/TCallPage.h"

#include "common/UPublic.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TCallInfoRec.h"
#include "common/protocol/TPacketBuilder.h"

#include <QDateTime>
#include <QFont>
#include <QFontMetrics>
#include <QStyle>
#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>
#include <QTreeWidget>

#include <algorithm>

namespace quorvan::console {

namespace {

// Added to the UTC seconds before they are formatted as UTC, so call time 0 shows as 1970-01-01
// 08:00:00 whatever the system zone.
constexpr std::int64_t kLocalShiftSeconds = 28800;
const QString kMessageKind = QString::fromUtf8("自定义呼叫");
const QString kGoodsKind = QString::fromUtf8("购买商品");
const QString kNewPrefix = QString::fromUtf8("(新消息)");
const QString kAnsweredPrefix = QString::fromUtf8("(已回复)");

}  // namespace

TCallPage::TCallPage(QTreeWidget* list) : m_list(list) {
  // Defaults to the real clock; clockText and the goods notice read the time only through Now.
  Now = [] { return QDateTime::currentSecsSinceEpoch(); };
}

// Kinds 2 to 5 have their own texts; 1 and any other value get the default text.
QString TCallPage::KindText(int kind) {
  switch (kind) {
    case 2: return QString::fromUtf8("呼叫网管");
    case 3: return QString::fromUtf8("呼叫技术员");
    case 4: return kMessageKind;
    case 5: return kGoodsKind;
    default: return QString::fromUtf8("呼叫服务员");
  }
}

QString TCallPage::TimeText(std::int64_t unixUtc) {
  return QDateTime::fromSecsSinceEpoch(unixUtc + kLocalShiftSeconds, QTimeZone::utc()).toString("yyyy-MM-dd hh:mm:ss");
}

// Unlike TimeText, which uses the fixed shift, this uses the system time zone.
QString TCallPage::clockText() const {
  return QDateTime::fromSecsSinceEpoch(Now(), QTimeZone::systemTimeZone()).toString("hh:mm:ss");
}

// Measured in bold because unread rows are bold. For example, a widest sample of 130 pixels with a
// margin of 3 gives 136, which is raised to 140.
int TCallPage::TimeColumnWidth(const QTreeWidget* list) {
  constexpr int kLeastWidth = 140;
  QFont bold = list->font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  // Digits of proportional fonts differ in width: the widest digit in every place bounds them all.
  int text = 0;
  for (char digit = '0'; digit <= '9'; ++digit)
    text = std::max(text, metrics.horizontalAdvance(QString("%1%1%1%1-%1%1-%1%1 %1%1:%1%1:%1%1").arg(QChar(digit))));
  // The item view's text margin on either side, as the style lays a cell out.
  const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
  return std::max(kLeastWidth, text + 2 * margin);
}

// Only unread free-text and goods rows are bold and blue; unread rows of other kinds look like
// read ones.
bool TCallPage::IsUnreadStyled(const QTreeWidgetItem* row) {
  const QString kind = row->text(kKind);
  return row->text(kState) == "0" && (kind == kMessageKind || kind == kGoodsKind);
}

void TCallPage::styleRow(QTreeWidgetItem* row) const {
  const bool strong = IsUnreadStyled(row);
  QFont font = m_list->font();
  font.setBold(strong);
  const QColor colour = strong ? QColor(51, 102, 153) : QColor(Qt::black);
  for (int c = 0; c < kColumnCount; ++c) {
    row->setFont(c, font);
    row->setForeground(c, colour);
  }
}

// An answered free-text call gets the answered prefix and an unread goods call the new prefix. Any
// status other than 1 is stored as "0".
void TCallPage::fillRow(QTreeWidgetItem* row, const common::TCallInfoRec& call, int count) const {
  const QString text = QString::fromStdString(call.callText);
  QString content = text;
  if (call.callType == 4 && call.status == 1) content = kAnsweredPrefix + text;
  if (call.callType == 5 && call.status == 0) content = kNewPrefix + text;
  row->setText(kPc, QString::fromStdString(call.computerName));
  row->setText(kKind, KindText(call.callType));
  row->setText(kCount, QString::number(count));
  row->setText(kTime, TimeText(call.callTime));
  row->setText(kIp, QString::fromStdString(call.seatAddress));
  row->setText(kContent, content);
  row->setText(kKey, QString::fromStdString(call.cardNumber));
  row->setText(kCallId, QString::fromStdString(call.callId));
  row->setText(kState, call.status == 1 ? "1" : "0");
  row->setText(kUnixTime, QString::number(call.callTime));
  styleRow(row);
}

QTreeWidgetItem* TCallPage::FindRow(const QString& key, const QString& kindText) const {
  return m_rows.value({key, kindText}, nullptr);
}

// Only a strictly later call replaces the row, carrying the count on plus one. For example, a row
// with count 3 at time 100 becomes a new top row with count 4 for a call at time 120. A call at
// time 90 leaves the row in place and only raises its count to 4.
bool TCallPage::AddCallRow(const std::string& packet, bool alert) {
  common::TCallInfoRec call;
  if (!common::TPacketBuilder::ReadRec(packet, call)) return false;
  const QString kind = KindText(call.callType);
  const std::pair<QString, QString> rowKey{QString::fromStdString(call.cardNumber), kind};
  QTreeWidgetItem* row = m_rows.value(rowKey, nullptr);
  if (!row || row->text(kUnixTime).toLongLong() < call.callTime) {
    const int count = row ? row->text(kCount).toInt() + 1 : 1;
    // Deleting the item takes it out of the tree; the new row goes to index 0, keeping the newest
    // on top. insert then overwrites the hash entry.
    delete row;
    row = new QTreeWidgetItem;
    // Filled before it joins the list, so the view hears of it once.
    fillRow(row, call, count);
    m_list->insertTopLevelItem(0, row);
    m_rows.insert(rowKey, row);
  } else {
    row->setText(kCount, QString::number(row->text(kCount).toInt() + 1));
  }
  // List pushes arrive with alert false and only fill rows.
  if (!alert) return true;
  const QString pc = QString::fromStdString(call.computerName);
  // Notices come only for a call whose count is 1. Kinds 1 to 3 give a type 1 text notice, kind 4
  // a recount, and kind 5 a type 2 goods notice whose data is "key,call id,PC,IP". With any other
  // count, kinds 4 and 5 only recount.
  if (call.count == 1) {
    if (call.callType >= 1 && call.callType <= 3) {
      if (ShowNotice) {
        ShowNotice(QString::fromUtf8("机号：") + pc.toHtmlEscaped() + QString::fromUtf8("　　") + clockText() + "<br />" +
                       QString::fromUtf8("类型：") + kind + "<br />",
                   QString(), 1);
      }
    } else if (call.callType == 4) {
      CountNewMessages();
    } else if (call.callType == 5) {
      if (ShowNotice) {
        const QString data = QString::fromStdString(call.cardNumber) + "," + QString::fromStdString(call.callId) + "," +
                             pc + "," + QString::fromStdString(call.seatAddress);
        ShowNotice(BuildGoodsOrderHtml(pc, QString::fromStdString(call.callText), Now()), data, 2);
      }
    }
  } else if (call.callType == 4 || call.callType == 5) {
    CountNewMessages();
  }
  return true;
}

// The state record's text holds the client key or call id that MarkRead matches.
bool TCallPage::SetCallAnswered(const std::string& packet) {
  common::TCallStateRec state;
  if (!common::TPacketBuilder::ReadRec(packet, state)) return false;
  MarkRead(QString::fromStdString(state.text));
  return true;
}

// A row matches on either its key or its call id; rows already read are skipped, so a prefix is
// never added twice.
void TCallPage::MarkRead(const QString& key) {
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = m_list->topLevelItem(i);
    if ((row->text(kKey) != key && row->text(kCallId) != key) || row->text(kState) == "1") continue;
    if (row->text(kKind) == kGoodsKind && row->text(kContent).startsWith(kNewPrefix)) {
      row->setText(kContent, row->text(kContent).mid(kNewPrefix.size()));
    } else if (row->text(kKind) == kMessageKind) {
      row->setText(kContent, kAnsweredPrefix + row->text(kContent));
    }
    row->setText(kState, "1");
    styleRow(row);
  }
  // Waiter, attendant and technician rows never get a state, so only the rows that make the tray
  // blink decide when it stops.
  if (UnreadCount() == 0 && AllRead) AllRead();
}

// Counts only free-text rows; unread goods rows are bold but not counted.
int TCallPage::UnreadCount() const {
  int n = 0;
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = m_list->topLevelItem(i);
    if (row->text(kState) == "0" && row->text(kKind) == kMessageKind) ++n;
  }
  return n;
}

// UnreadChanged is not called at zero.
int TCallPage::CountNewMessages() {
  const int n = UnreadCount();
  if (n > 0 && UnreadChanged) UnreadChanged(n);
  return n;
}

// A top-down scan finds the row most recently inserted, since every new or replaced row goes in at
// index 0.
QTreeWidgetItem* TCallPage::NewestUnreadMessage() const {
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = m_list->topLevelItem(i);
    if (row->text(kState) == "0" && row->text(kKind) == kMessageKind) return row;
  }
  return nullptr;
}

// Both are cleared together so the hash never holds items that the list's clear has deleted.
void TCallPage::Clear() {
  m_rows.clear();
  m_list->clear();
}

QString TCallPage::BuildGoodsOrderHtml(const QString& pcName, const QString& orderText, std::int64_t nowLocal) {
  // The seat writes its receipt as blank-padded columns ending in CR LF; as a string list's
  // comma text, blanks separate items as commas do.
  const QStringList lines = orderText.split(QRegularExpression("\r\n|\n|\r"));
  QString items;
  // The last line is left out of the items because it carries the change, which is read below.
  for (int i = 0; i + 1 < lines.size(); ++i) {
    QStringList parts;
    for (const std::string& item : common::SplitCommaText(lines[i].toStdString())) parts << QString::fromStdString(item);
    // Lines of two fields or fewer are skipped. Otherwise the last two fields get their own spans
    // and the rest are joined by blanks: "Cola 1 3.00" gives "Cola", "1", "3.00".
    if (parts.size() <= 2) continue;
    items += "<li><span class='s1'>" + parts.mid(0, parts.size() - 2).join(' ').toHtmlEscaped() + "</span>" +
             "<span class='s2'>" + parts[parts.size() - 2].toHtmlEscaped() + "</span>" + "<span class='s3'>" +
             parts.last().toHtmlEscaped() + "</span></li>";
  }
  const QString marker = QString::fromUtf8("找零：");
  QString change;
  const QString last = lines.isEmpty() ? QString() : lines.last();
  const int at = last.indexOf(marker);
  // The change is whatever follows the marker on the last line, trimmed; with no marker it stays
  // empty.
  if (at >= 0) change = last.mid(at + marker.size()).trimmed();
  // No change is left blank; a whole amount such as "10.00元" is shown as it is.
  if (change == QString::fromUtf8("0.00元")) change.clear();
  // An empty change becomes a padding span so the marker line keeps its width.
  if (change.isEmpty()) change = "<span style='padding-left:50px'></span>";
  else change = change.toHtmlEscaped();
  const QString clock =
      QDateTime::fromSecsSinceEpoch(nowLocal, QTimeZone::systemTimeZone()).toString("hh:mm:ss");
  return QString::fromUtf8("<span class='b fs14'>机号：") + pcName.toHtmlEscaped() + QString::fromUtf8("　　") + clock +
         "</span>" + "<p class='b fs14' align='right'>" + marker + change + " </p>" + "<ul class='goodsList'>" + items +
         "</ul>";
}

}  // namespace quorvan::console
