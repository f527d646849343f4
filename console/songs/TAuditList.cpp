/*
 * Keeps the audit rows, each identified by its (song, singer) pair, and turns core packets and
 * worker results into added, removed or reset rows. The hidden state column decides whether a
 * row's links are live: while it is non-empty, a decision is under way and LinkAt reports kNoLink
 * for that row. Link hit-testing reuses the LinkRects geometry the delegate paints with.
 */
#include "console/songs/TAuditList.h"

#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "console/JsonFields.h"
#include "console/calls/TCallPage.h"
#include "platform/Json.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTreeWidget>

namespace quorvan::console {

TAuditList::TAuditList(QTreeWidget* list) : m_list(list) {}

// Linear scan in list order, so the first row matching both texts is returned. Null when none
// matches.
QTreeWidgetItem* TAuditList::FindRow(const QString& song, const QString& singer) const {
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = m_list->topLevelItem(i);
    if (row->text(kSong) == song && row->text(kSinger) == singer) return row;
  }
  return nullptr;
}

int TAuditList::Count() const { return m_list->topLevelItemCount(); }

QString TAuditList::ButtonCaption() const {
  return Count() ? QString::fromUtf8("网友上传(") + QString::number(Count()) + ")" : QString::fromUtf8("网友上传");
}

QString TAuditList::NoticeHtml() const {
  return QString::fromUtf8("<p class='fs14' style='line-height:26px;'>顾客上传了新的歌曲，等待您的审核，共<span  "
                           "class='fs16 b ff30'>") +
         QString::number(Count()) + QString::fromUtf8("</span>首歌曲未审核</p>");
}

TAuditList::Change TAuditList::AddAuditSong(const std::string& packet) {
  common::TJsonTextRec rec;
  // A record that cannot be read, or text that is not a JSON object, is ignored and reported as
  // kNone.
  if (!common::TPacketBuilder::ReadRec(packet, rec)) return Change::kNone;
  Json::Value root;
  if (!platform::JsonRead(rec.text, root) || !root.isObject()) return Change::kNone;
  const QString singer = QString::fromStdString(JsonText(root["s"]));
  const QString song = QString::fromStdString(JsonText(root["m"]));
  QTreeWidgetItem* row = FindRow(song, singer);
  // A missing or unreadable "d" or "t" counts as 0.
  if (JsonInt(root["d"]) != 0) {
    // A delete notice for a pair that is not listed changes nothing. Deleting the item also takes
    // it out of the tree.
    if (!row) return Change::kNone;
    delete row;
    return Change::kRemoved;
  }
  // An upload already listed is not added again, which keeps each pair to a single row.
  if (row) return Change::kNone;
  row = new QTreeWidgetItem(m_list);
  // The check box sits on the song column and starts unchecked.
  row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
  row->setCheckState(kSong, Qt::Unchecked);
  row->setText(kSong, song);
  row->setText(kSinger, singer);
  row->setText(kTime, TCallPage::TimeText(JsonInt(root["t"])));
  return Change::kAdded;
}

bool TAuditList::ShowAuditResult(const std::string& json, bool ok) {
  Json::Value root;
  if (!platform::JsonRead(json, root) || !root.isObject()) return false;
  QTreeWidgetItem* row =
      FindRow(QString::fromStdString(JsonText(root["m"])), QString::fromStdString(JsonText(root["s"])));
  if (!row) return false;
  // Success deletes the row. Failure clears the state, so the delegate draws the links again and
  // LinkAt reports them again.
  if (ok) delete row;
  else row->setText(kState, QString());
  return true;
}

QString TAuditList::LinkText(int link) {
  switch (link) {
    case kListen:
      return QString::fromUtf8("试听");
    case kApprove:
      return QString::fromUtf8("审核");
    case kDelete:
      return QString::fromUtf8("删除");
    default:
      return QString();
  }
}

// Example: with kFirstLinkIndent 8, a cell whose left is 0 and each text 24 px wide, "试听" spans
// 8..32, "审核" 48..72 after the 16 gap, and "删除" 80..104 after the 8 gap. The top centres the
// height of "1" in the cell, rounding down.
std::array<QRect, 3> TAuditList::LinkRects(const QRect& cell, const QFontMetrics& metrics) {
  const int height = metrics.boundingRect("1").height();
  const int top = cell.top() + (cell.height() - height) / 2;
  std::array<QRect, 3> rects;
  int left = cell.left() + kFirstLinkIndent;
  for (int link = kListen; link <= kDelete; ++link) {
    if (link == kApprove) left += kApproveGap;
    if (link == kDelete) left += kDeleteGap;
    const int width = metrics.horizontalAdvance(LinkText(link));
    rects[link] = QRect(left, top, width, height);
    left += width;
  }
  return rects;
}

int TAuditList::LinkAt(const QPoint& viewportPoint, QTreeWidgetItem** hit) const {
  QTreeWidgetItem* row = m_list->itemAt(viewportPoint);
  // The row is reported even when no link is hit or its decision is under way, so a caller can
  // still act on the row.
  if (hit) *hit = row;
  if (!row || !row->text(kState).isEmpty()) return kNoLink;
  const QRect cell = m_list->visualItemRect(row);
  // Rebuilds the links cell from the header's section position and width and the row's vertical
  // extent, so the point is tested against the same rectangles the delegate drew.
  const QRect links(m_list->header()->sectionViewportPosition(kLinks), cell.top(),
                    m_list->header()->sectionSize(kLinks), cell.height());
  const std::array<QRect, 3> rects = LinkRects(links, m_list->fontMetrics());
  for (int link = kListen; link <= kDelete; ++link) {
    if (rects[link].contains(viewportPoint)) return link;
  }
  return kNoLink;
}

}  // namespace quorvan::console
