/*
 * Keeps a QTreeWidget in step with the core's song queue, with one top-level row per request keyed
 * by the hidden identifier column. Each packet handler decodes its record with
 * TPacketBuilder::ReadRec, finds rows with the linear scan of indexOf, and changes the list. It
 * then calls renumber from the first index whose position could have shifted, so the number column
 * stays 1..n without rewriting the rows above.
 */
#include "console/songs/TSongList.h"

#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "console/calls/TCallPage.h"

#include <QStringList>
#include <QTreeWidget>

namespace quorvan::console {

TSongList::TSongList(QTreeWidget* list) : m_list(list) {}

// Returns the index of the first row whose identifier matches, or -1 when no row has it.
int TSongList::indexOf(const QString& id) const {
  const int n = m_list->topLevelItemCount();
  for (int i = 0; i < n; ++i) {
    if (m_list->topLevelItem(i)->text(kId) == id) return i;
  }
  return -1;
}

// Writes a row's number only when its text differs, so only shifted rows are touched. A negative
// start counts as 0.
void TSongList::renumber(int from) {
  const int n = m_list->topLevelItemCount();
  for (int i = std::max(from, 0); i < n; ++i) {
    QTreeWidgetItem* row = m_list->topLevelItem(i);
    const QString number = QString::number(i + 1);
    if (row->text(kNumber) != number) row->setText(kNumber, number);
  }
}

bool TSongList::AddSongRow(const std::string& packet) {
  common::TSongRowRec rec;
  if (!common::TPacketBuilder::ReadRec(packet, rec)) return false;
  int at = 0;
  if (!rec.previousId.empty()) {
    const int previous = indexOf(QString::fromStdString(rec.previousId));
    // No predecessor keeps index 0. A predecessor at index 2 inserts at 3. An unknown predecessor
    // appends at the end.
    at = previous < 0 ? m_list->topLevelItemCount() : previous + 1;
  }
  auto* row = new QTreeWidgetItem;
  row->setText(kTime, TCallPage::TimeText(rec.createTime));
  row->setText(kPc, QString::fromStdString(rec.computerName));
  row->setText(kSong, QString::fromStdString(rec.songName));
  row->setText(kSinger, QString::fromStdString(rec.singer));
  row->setText(kId, QString::fromStdString(rec.requestId));
  m_list->insertTopLevelItem(at, row);
  renumber(at);
  return true;
}

bool TSongList::RemoveSongRow(const std::string& packet) {
  common::TSongIdRec rec;
  if (!common::TPacketBuilder::ReadRec(packet, rec)) return false;
  const int at = indexOf(QString::fromStdString(rec.text));
  // An unknown identifier changes nothing, and the packet still counts as read.
  if (at >= 0) {
    delete m_list->takeTopLevelItem(at);
    renumber(at);
  }
  return true;
}

bool TSongList::MoveSongRow(const std::string& packet) {
  common::TSongStateRec rec;
  if (!common::TPacketBuilder::ReadRec(packet, rec)) return false;
  // A move onto itself, or one naming a missing row, is a readable packet with nothing to do.
  if (rec.rowId == rec.targetId) return true;
  const int from = indexOf(QString::number(rec.rowId));
  int target = indexOf(QString::number(rec.targetId));
  if (from < 0 || target < 0) return true;
  QTreeWidgetItem* row = m_list->takeTopLevelItem(from);
  // Taking the row out shifts the later rows up by one. Example: with rows A B C D E, moving B
  // (from 1) after D (target 3) makes target 2 after the take and to 3. The result is A C D B E,
  // renumbered from index 1.
  if (from < target) --target;
  int to = 0;
  if (rec.placement == 1) to = target;
  else to = target + 1;  // past the last row this appends
  m_list->insertTopLevelItem(std::min(to, m_list->topLevelItemCount()), row);
  renumber(std::min(from, to));
  return true;
}

void TSongList::Clear() { m_list->clear(); }

int TSongList::Count() const { return m_list->topLevelItemCount(); }

QString TSongList::FirstId() const { return Count() ? m_list->topLevelItem(0)->text(kId) : QString(); }

QStringList TSongList::Ids() const {
  QStringList ids;
  for (int i = 0; i < Count(); ++i) ids << m_list->topLevelItem(i)->text(kId);
  return ids;
}

}  // namespace quorvan::console
