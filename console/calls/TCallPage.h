#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

class QTreeWidget;
class QTreeWidgetItem;

namespace quorvan::common {
struct TCallInfoRec;
}

namespace quorvan::console {

// The rows of the call page Lv_VoiceInfo: one row per seat (client key) and kind, newest on top.
// Columns: PC name, kind text, count, time, IP, content, then hidden: client key, call id,
// state ("0" unread, "1" answered or read), time in Unix seconds.
//
// Main thread (packets come through the link's hand-over).
class TCallPage {
 public:
  enum Column { kPc = 0, kKind, kCount, kTime, kIp, kContent, kKey, kCallId, kState, kUnixTime, kColumnCount };

  explicit TCallPage(QTreeWidget* list);

  // What a new call asks of the window: a notice (type 1 text, type 2 goods order) or a recount.
  std::function<void(const QString& html, const QString& data, int type)> ShowNotice;
  std::function<void(int unread)> UnreadChanged;  // CountNewMessages found unread free-text rows
  std::function<void()> AllRead;                  // no unread free-text row is left
  std::function<std::int64_t()> Now;              // local wall clock in Unix seconds (tests set it)

  // Handler of MSG_CON_CALL_NEW (alert) and MSG_CON_CALL_LIST (no alert); false when the body is
  // not a call record.
  bool AddCallRow(const std::string& packet, bool alert);
  // Handler of MSG_CON_CALL_STATE.
  bool SetCallAnswered(const std::string& packet);
  // What that packet does for a client key or call id: its unread rows become read.
  void MarkRead(const QString& key);
  // Unread free-text rows; reports them through UnreadChanged when there are any.
  int CountNewMessages();
  int UnreadCount() const;
  void Clear();
  QTreeWidget* List() const { return m_list; }

  // The row of the client key and kind text (there is one at most), or null.
  QTreeWidgetItem* FindRow(const QString& key, const QString& kindText) const;
  // The newest unread free-text row, or null.
  QTreeWidgetItem* NewestUnreadMessage() const;

  static QString KindText(int kind);
  static QString TimeText(std::int64_t unixUtc);
  static bool IsUnreadStyled(const QTreeWidgetItem* row);
  // The time column's width in list: at least 140, and any time whole in an unread row's bold font.
  static int TimeColumnWidth(const QTreeWidget* list);
  // The HTML of a goods notice; the clock gives the "hh:mm:ss" of now.
  static QString BuildGoodsOrderHtml(const QString& pcName, const QString& orderText, std::int64_t nowLocal);

 private:
  void fillRow(QTreeWidgetItem* row, const common::TCallInfoRec& call, int count) const;
  void styleRow(QTreeWidgetItem* row) const;
  QString clockText() const;

  QTreeWidget* m_list;
  // Each row by its client key and kind text: a push of thousands of calls looks every one up.
  QHash<std::pair<QString, QString>, QTreeWidgetItem*> m_rows;
};

}  // namespace quorvan::console
