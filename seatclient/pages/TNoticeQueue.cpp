/*
 * Keeps the pending pop-up notices keyed by notice number. An entry is replaced in place when its
 * number comes again, and the front entry is handed on when one closes.
 */
#include "seatclient/pages/TNoticeQueue.h"

#include <algorithm>

namespace quorvan::seat {

int TNoticeQueue::NumberOfKind(int kind) {
  static const int kNumbers[] = {0, 1, 1, 3, 2, 4, 5, 6, 7, 8, 9};
  // Kinds 1 and 2 share number 1, so a kind-2 notice replaces a queued kind-1 one; kinds outside
  // 1..10 give 0.
  return kind >= 1 && kind <= 10 ? kNumbers[kind] : 0;
}

bool TNoticeQueue::Queue(const std::string& text, int kind, int shownNumber, TNoticeEntry& toShow) {
  const int number = NumberOfKind(kind);
  if (!number) return false;
  auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const TNoticeEntry& e) { return e.number == number; });
  if (it != m_entries.end()) {
    it->text = text;
    it->kind = kind;
  } else {
    it = m_entries.insert(m_entries.end(), TNoticeEntry{number, text, kind});
  }
  // While another number is shown, the new entry only waits in the queue.
  if (shownNumber != 0 && shownNumber != number) return false;
  toShow = *it;
  return true;
}

bool TNoticeQueue::Closed(int number, TNoticeEntry& next) {
  auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const TNoticeEntry& e) { return e.number == number; });
  if (it != m_entries.end()) m_entries.erase(it);
  if (m_entries.empty()) return false;
  next = m_entries.front();
  return true;
}

}  // namespace quorvan::seat
