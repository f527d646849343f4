#pragma once

#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvan::core {

// How a table of the monitoring store matches names: exactly, or with ASCII letters folded (the
// hardware and status tables; a seat may report "pc01" for "PC01"). Key(a) == Key(b) exactly when
// the names match.
struct TExactName {
  static const std::string& Key(const std::string& name) { return name; }
};
struct TNameIgnoringCase {
  static std::string Key(std::string name) {
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
  }
};

// The rows of one table of the monitoring store, in the order they were added, found by their
// PcName in constant time: each report looks its seat up, and a scan of every row made a report
// cost in proportion to the seats. Adds do not check for the name (the tables allow two rows of
// one name); a lookup or delete takes the first added of them, as a scan in order did. A row's
// PcName never changes once added.
// Threads: none of its own; the store's lock for the table guards it.
template <typename Row, typename Match>
class TNamedRows {
 public:
  void Append(Row row) {
    std::string key(Match::Key(row.PcName));
    m_rows.push_back(std::move(row));
    m_byKey[std::move(key)].push_back(std::prev(m_rows.end()));
  }

  Row* Find(const std::string& pcName) {
    const auto it = m_byKey.find(Match::Key(pcName));
    return it == m_byKey.end() ? nullptr : &*it->second.front();
  }
  const Row* Find(const std::string& pcName) const { return const_cast<TNamedRows*>(this)->Find(pcName); }

  bool Erase(const std::string& pcName) {
    const auto it = m_byKey.find(Match::Key(pcName));
    if (it == m_byKey.end()) return false;
    m_rows.erase(it->second.front());
    it->second.erase(it->second.begin());
    if (it->second.empty()) m_byKey.erase(it);
    return true;
  }

  std::vector<Row> Copy() const { return std::vector<Row>(m_rows.begin(), m_rows.end()); }

 private:
  std::list<Row> m_rows;
  // The rows of each key, first added first.
  std::unordered_map<std::string, std::vector<typename std::list<Row>::iterator>> m_byKey;
};

}  // namespace quorvan::core
