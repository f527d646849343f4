/*
 * Plays a "|" list of files under a base folder in turn, from a timer that ticks for the object's
 * whole life. PlayList only stores the list; the next tick splits it and starts the first file,
 * and later ticks move on when a file ends, fails, never sounds or overruns. Stop and the end of
 * the list both close the player and clear busy.
 */
#include "voice/TSndPlayObject.h"

#include "common/UPublic.h"
#include "voice/VoicePaths.h"

#include <QElapsedTimer>

#include <system_error>

namespace quorvan::voice {
namespace {

qint64 steadyMs() {
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  // The +1 keeps every reading above 0, which m_itemSoundingMs uses to mean not yet seen sounding.
  return clock.elapsed() + 1;
}

}  // namespace

TSndPlayObject::TSndPlayObject(std::filesystem::path baseFolder, QObject* parent)
    : QObject(parent), m_base(std::move(baseFolder)), m_player(TMediaPlayer::Use::Announcement, this) {
  m_timer.setInterval(kTickMs);
  connect(&m_timer, &QTimer::timeout, this, &TSndPlayObject::tick);
  m_timer.start();
}

bool TSndPlayObject::PlayList(int /*volume*/, const std::string& list) {
  if (m_busy) return false;
  m_busy = true;
  if (m_holding) {
    m_busy = false;
    return false;
  }
  m_list = list;
  m_holding = true;
  m_started = false;
  return true;
}

void TSndPlayObject::tick() {
  if (!m_holding) return;
  if (!m_started) {
    m_items = common::SplitDelimitedText(m_list, '|');
    m_next = 0;
    m_started = true;
    playNext();
    return;
  }
  const qint64 now = steadyMs();
  if (!m_player.Finished() && !m_player.Failed()) {
    if (!m_player.Started()) {
      if (now - m_itemAskedMs <= kStartLimitMs) return;
    } else {
      if (m_itemSoundingMs == 0) m_itemSoundingMs = now;
      const qint64 length = m_player.DurationMs();
      // A file of unknown length is never cut; a 2000 ms file is cut once it has sounded for 5000
      // ms.
      if (length <= 0 || now - m_itemSoundingMs <= length + kEndMarginMs) return;
    }
  }
  playNext();
}

void TSndPlayObject::Stop() {
  if (!m_holding) return;
  // Setting m_started keeps the next tick from splitting and starting a list that has not begun.
  m_next = m_items.size();
  m_started = true;
  playNext();
}

void TSndPlayObject::playNext() {
  while (m_next < m_items.size()) {
    std::filesystem::path file;
    const std::string& item = m_items[m_next++];
    std::error_code ec;
    // A bad name is skipped within this same call, so it takes no tick.
    if (!ResolveUnder(m_base, item, file) || !std::filesystem::is_regular_file(file, ec)) continue;
    m_player.SetUrl(file.string());
    m_player.Play();
    m_itemAskedMs = steadyMs();
    m_itemSoundingMs = 0;
    return;
  }
  m_player.Close();
  m_holding = false;
  m_busy = false;
}

}  // namespace quorvan::voice
