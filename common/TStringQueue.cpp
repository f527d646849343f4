/*
 * A mutex-guarded deque of text entries, each with a slot: entries are built outside the lock and
 * appended under it, takers move the front entry out, and name=value entries are split at their
 * first '='. Allocation failures are caught, so adds drop silently and takes report false.
 */
#include "common/TStringQueue.h"

#include <exception>
#include <utility>

namespace quorvan::common {

void TStringQueue::Add(std::string_view name, std::string_view value, std::int64_t slot) {
  try {
    Entry entry;
    // Reserving the joined size builds the text in one allocation, outside the lock.
    entry.text.reserve(name.size() + 1 + value.size());
    entry.text.append(name).append(1, '=').append(value);
    entry.slot = slot;
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.push_back(std::move(entry));
  } catch (const std::exception&) {
    // Out of memory loses this one entry; the queue stays usable.
  }
}

bool TStringQueue::RemoveFirstNamed(std::string_view name) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    const std::string& text = it->text;
    // The '=' must follow the name directly: name port matches port=1, not ports=1 or a bare port
    // entry.
    if (text.size() > name.size() && text[name.size()] == '=' && text.compare(0, name.size(), name) == 0) {
      m_entries.erase(it);
      return true;
    }
  }
  return false;
}

bool TStringQueue::AddBounded(std::string_view name, std::string_view value, std::int64_t slot,
                              std::size_t maxCount) {
  try {
    {
      // Looked at first so a full queue does not build the entry only to drop it.
      std::lock_guard<std::mutex> guard(m_lock);
      // Checked again under the second lock, since another thread may add between the two;
      // maxCount 0 always refuses.
      if (m_entries.size() >= maxCount) return false;
    }
    Entry entry;
    entry.text.reserve(name.size() + 1 + value.size());
    entry.text.append(name).append(1, '=').append(value);
    entry.slot = slot;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_entries.size() >= maxCount) return false;
    m_entries.push_back(std::move(entry));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TStringQueue::Add(std::string_view text, std::int64_t slot) {
  try {
    Entry entry{std::string(text), slot};
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.push_back(std::move(entry));
  } catch (const std::exception&) {
  }
}

bool TStringQueue::takeEntry(Entry& out) {
  try {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_entries.empty()) return false;
    out = std::move(m_entries.front());
    m_entries.pop_front();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TStringQueue::TakeFirst(std::string& name, std::string& value, std::int64_t& slot) {
  Entry entry;
  if (!takeEntry(entry)) return false;
  // Split at the first '=': a=b=c gives name a and value b=c.
  const auto pos = entry.text.find('=');
  if (pos == std::string::npos) {
    name = std::move(entry.text);
    value.clear();
  } else {
    value = entry.text.substr(pos + 1);
    // Cutting the value off and moving the text reuses its buffer for the name.
    entry.text.resize(pos);
    name = std::move(entry.text);
  }
  slot = entry.slot;
  return true;
}

bool TStringQueue::TakeFirst(std::string& text, std::int64_t& slot) {
  Entry entry;
  if (!takeEntry(entry)) return false;
  text = std::move(entry.text);
  slot = entry.slot;
  return true;
}

bool TStringQueue::TakeFirst(std::string& text) {
  std::int64_t slot = 0;
  return TakeFirst(text, slot);
}

std::size_t TStringQueue::Count() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_entries.size();
}

void TStringQueue::Clear() {
  // Swapped out under the lock and destroyed after it, so freeing the entries does not hold up
  // other threads.
  std::deque<Entry> dropped;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    dropped.swap(m_entries);
  }
}

}  // namespace quorvan::common
