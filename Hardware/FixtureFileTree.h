#pragma once

#include "Hardware/FileTree.h"

#include <map>
#include <string>

namespace quorvan::hardware {

// A fake tree held in memory: files by absolute path, links by path. Folders exist implicitly
// as the prefixes of the files and links added.
class FixtureFileTree : public FileTree {
 public:
  void AddFile(const std::string& path, std::string bytes) { m_files[path] = std::move(bytes); }
  void AddLink(const std::string& path, std::string target) { m_links[path] = std::move(target); }

  bool Available() override { return !m_files.empty() || !m_links.empty(); }
  std::optional<std::string> ReadFile(const std::string& path, std::size_t maxBytes) override;
  std::vector<std::string> List(const std::string& folder) override;
  std::string ReadLink(const std::string& path) override;

 private:
  std::map<std::string, std::string> m_files;
  std::map<std::string, std::string> m_links;
};

}  // namespace quorvan::hardware
