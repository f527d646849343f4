/*
 * Serves reads from two in-memory maps: files are cut to the requested length, folder listings
 * come from path prefixes, and links return their stored target.
 */
#include "Hardware/FixtureFileTree.h"

#include <set>

namespace quorvan::hardware {

std::optional<std::string> FixtureFileTree::ReadFile(const std::string& path, std::size_t maxBytes) {
  auto it = m_files.find(path);
  if (it == m_files.end()) return std::nullopt;
  return it->second.substr(0, maxBytes);
}

// Each stored path under the folder gives its first component after the prefix, deduplicated and
// sorted by the set; for example, files /a/b/c and /a/d list /a as {b, d}.
std::vector<std::string> FixtureFileTree::List(const std::string& folder) {
  std::string prefix = folder;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  std::set<std::string> names;
  auto collect = [&](const std::map<std::string, std::string>& entries) {
    for (const auto& [path, value] : entries) {
      if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size()) continue;
      names.insert(path.substr(prefix.size(), path.find('/', prefix.size()) - prefix.size()));
    }
  };
  collect(m_files);
  collect(m_links);
  return {names.begin(), names.end()};
}

std::string FixtureFileTree::ReadLink(const std::string& path) {
  auto it = m_links.find(path);
  return it == m_links.end() ? std::string() : it->second;
}

}  // namespace quorvan::hardware
