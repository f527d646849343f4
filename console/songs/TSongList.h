#pragma once

#include <QString>

#include <string>

class QTreeWidget;
class QTreeWidgetItem;

namespace quorvan::console {

// The request list Lv_MusicInfo: a mirror of the core's song queue. Columns: number, time, PC,
// song, singer, then hidden: the request's identifier (the row's key). Rows come and go by the
// core's packets only; the number column is always 1..n from the top.
//
// Main thread (packets come through the link's hand-over).
class TSongList {
 public:
  enum Column { kNumber = 0, kTime, kPc, kSong, kSinger, kId, kColumnCount };

  explicit TSongList(QTreeWidget* list);

  // Handler of MSG_CON_SONG_ADD: inserts after the named predecessor (first when it is empty, last
  // when no row has it). False when the packet is not a song row.
  bool AddSongRow(const std::string& packet);
  // Handler of MSG_CON_SONG_REMOVE: the first row of the identifier goes; false when the packet
  // is not an identifier.
  bool RemoveSongRow(const std::string& packet);
  // Handler of MSG_CON_SONG_STATE: moves a row before (placement 1) or after another.
  bool MoveSongRow(const std::string& packet);
  void Clear();

  int Count() const;
  // The identifier of the first row (the song playing or next), empty when the list is empty.
  QString FirstId() const;
  // The identifiers from the top, for tests and the benchmark.
  QStringList Ids() const;
  QTreeWidget* List() const { return m_list; }

 private:
  int indexOf(const QString& id) const;
  // Sets the number of every row from index on.
  void renumber(int from);

  QTreeWidget* m_list;
};

}  // namespace quorvan::console
