#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvan::common {

// First-in, first-out list of byte-safe text entries shared between threads: producers on any
// thread call Add, a worker thread takes them with TakeFirst. Each entry carries
// an integer slot (socket handle, port, retry count) that travels with it unchanged. Unbounded
// unless filled with AddBounded;
// entries still queued when the queue is destroyed are dropped, never delivered.
class TStringQueue {
 public:
  TStringQueue() = default;
  TStringQueue(const TStringQueue&) = delete;
  TStringQueue& operator=(const TStringQueue&) = delete;

  // Appends name + "=" + value. The name must not hold "="; the value may hold anything,
  // including "=", zero bytes and line breaks. Never fails towards the caller.
  void Add(std::string_view name, std::string_view value, std::int64_t slot = 0);
  // Appends a plain entry.
  void Add(std::string_view text, std::int64_t slot = 0);
  // As Add, but only while fewer than maxCount entries are queued. False: the entry was dropped.
  bool AddBounded(std::string_view name, std::string_view value, std::int64_t slot, std::size_t maxCount);

  // Takes the first entry, split at its first "=" (an entry without "=" gives the whole text
  // as name and an empty value). False, outputs untouched, when the queue is empty.
  bool TakeFirst(std::string& name, std::string& value, std::int64_t& slot);
  // Takes the first entry as one text.
  bool TakeFirst(std::string& text, std::int64_t& slot);
  bool TakeFirst(std::string& text);

  // Removes the oldest entry whose name (the text before its first "=") is name; false when none.
  bool RemoveFirstNamed(std::string_view name);

  std::size_t Count() const;
  void Clear();

 private:
  struct Entry {
    std::string text;
    std::int64_t slot = 0;
  };

  bool takeEntry(Entry& out);

  // Guards m_entries; any thread appends, the consumer thread(s) take.
  mutable std::mutex m_lock;
  std::deque<Entry> m_entries;
};

}  // namespace quorvan::common
