#pragma once

#include "voice/TMediaPlayer.h"

#include <QTimer>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvan::voice {

// Plays a "|" list of wave files under a base folder one after the other, for the steps whose
// group type is none of 1, 2 and 3. Busy from a successful PlayList until the list is done;
// a name that does not exist is skipped and takes no time.
//
// The sound calls are asynchronous here, so the list runs on the main thread from a 100 ms
// tick instead of a thread of its own; Busy is read and written on the main thread only.
class TSndPlayObject : public QObject {
  Q_OBJECT
 public:
  static constexpr int kTickMs = 100;
  // A file that has not sounded this long after its play request is skipped; one that sounds
  // this long past its length is cut.
  static constexpr int kStartLimitMs = 5000;
  static constexpr int kEndMarginMs = 3000;

  explicit TSndPlayObject(std::filesystem::path baseFolder, QObject* parent = nullptr);

  // False while busy; otherwise the list is taken and played from the next tick. The volume
  // is not used.
  bool PlayList(int volume, const std::string& list);
  bool Busy() const { return m_busy; }
  // Drops the rest of the list and silences the file that plays.
  void Stop();

 private:
  void tick();
  void playNext();

  const std::filesystem::path m_base;
  TMediaPlayer m_player;
  QTimer m_timer;
  bool m_busy = false;
  bool m_holding = false;
  bool m_started = false;
  std::string m_list;
  std::vector<std::string> m_items;
  std::size_t m_next = 0;
  // When the current file was asked for, and first seen sounding (ms, steady clock; 0 not yet).
  qint64 m_itemAskedMs = 0;
  qint64 m_itemSoundingMs = 0;
};

}  // namespace quorvan::voice
