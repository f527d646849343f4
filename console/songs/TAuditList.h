#pragma once

#include <QRect>
#include <QString>

#include <array>
#include <string>

class QFontMetrics;
class QTreeWidget;
class QTreeWidgetItem;

namespace quorvan::console {

// The audit list Lv_MusicPost: the songs guests uploaded, waiting for a decision. Columns: song,
// singer, upload time, the links "试听" "审核" "删除" (drawn), then hidden: the audit state (empty
// waiting, "1" approval under way, "2" deletion under way). A row is the pair (song, singer); the
// first row of a pair is the one meant. Kept across a loss of the link.
//
// Main thread.
class TAuditList {
 public:
  enum Column { kSong = 0, kSinger, kTime, kLinks, kState, kColumnCount };
  enum Link { kNoLink = -1, kListen = 0, kApprove, kDelete };
  static constexpr int kLinksWidth = 150;
  static constexpr int kFirstLinkIndent = 8;   // from the cell's left to "试听"
  static constexpr int kApproveGap = 16;       // from "试听" to "审核"
  static constexpr int kDeleteGap = 8;         // from "审核" to "删除"

  explicit TAuditList(QTreeWidget* list);

  enum class Change { kNone, kAdded, kRemoved };
  // Handler of MSG_CON_SONG_AUDIT: adds the upload unless the pair is listed, or removes it when
  // "d" is set. kNone for a body that is not a JSON object or changes nothing.
  Change AddAuditSong(const std::string& packet);
  // The worker's result: success removes the row, failure shows its links again. False when the
  // text is unreadable or the row is gone.
  bool ShowAuditResult(const std::string& json, bool ok);

  QTreeWidgetItem* FindRow(const QString& song, const QString& singer) const;
  int Count() const;
  // "网友上传(n)", or "网友上传" when empty.
  QString ButtonCaption() const;
  // The notice of a new upload, naming the rows waiting.
  QString NoticeHtml() const;

  // The three link rectangles of a links cell as drawn: each as wide as its text, centred
  // vertically with the height of "1".
  static std::array<QRect, 3> LinkRects(const QRect& cell, const QFontMetrics& metrics);
  static QString LinkText(int link);
  // The link under a point of the list's viewport, for a row still waiting; kNoLink elsewhere.
  int LinkAt(const QPoint& viewportPoint, QTreeWidgetItem** row = nullptr) const;

  QTreeWidget* List() const { return m_list; }

 private:
  QTreeWidget* m_list;
};

}  // namespace quorvan::console
