#pragma once

#include <string>
#include <vector>

namespace quorvan::seat {

struct TNoticeEntry {
  int number = 0;
  std::string text;
  int kind = 0;
};

// The main window's queue of pop-up notices: at most one entry per notice number, shown one at
// a time by the notice window. Main thread.
class TNoticeQueue {
 public:
  // The notice number of a kind; 0 for a kind that is not shown.
  static int NumberOfKind(int kind);
  // Queues (or replaces) the entry of the kind's number. True with the entry to show when the
  // notice window shows nothing (shownNumber 0) or shows this number.
  bool Queue(const std::string& text, int kind, int shownNumber, TNoticeEntry& toShow);
  // The notice of that number was closed: its first entry goes; true with the next to show.
  bool Closed(int number, TNoticeEntry& next);
  const std::vector<TNoticeEntry>& Entries() const { return m_entries; }

 private:
  std::vector<TNoticeEntry> m_entries;
};

}  // namespace quorvan::seat
