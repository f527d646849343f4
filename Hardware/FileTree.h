#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvan::hardware {

// The files the readers take their facts from: /etc/os-release, /proc, the sysfs tree (DMI
// table and ids, PCI functions, DRM, processor caches) and the hwdata id files. Paths are
// absolute, as on this machine.
class FileTree {
 public:
  virtual ~FileTree() = default;
  // False when the tree cannot be read at all (no WMI and no port access then).
  virtual bool Available() = 0;
  // The file's bytes, at most maxBytes of them; nothing when it cannot be read.
  virtual std::optional<std::string> ReadFile(const std::string& path, std::size_t maxBytes = kDefaultMaxBytes) = 0;
  // Names in a folder, sorted; empty when it cannot be listed.
  virtual std::vector<std::string> List(const std::string& folder) = 0;
  // The target of a symbolic link, as the link holds it; empty when it is none.
  virtual std::string ReadLink(const std::string& path) = 0;

  static constexpr std::size_t kDefaultMaxBytes = 8u << 20;
};

// The real files, below a root folder ("" for this machine's own root).
class LinuxFileTree : public FileTree {
 public:
  explicit LinuxFileTree(std::string root = {}) : m_root(std::move(root)) {}
  bool Available() override;
  std::optional<std::string> ReadFile(const std::string& path, std::size_t maxBytes) override;
  std::vector<std::string> List(const std::string& folder) override;
  std::string ReadLink(const std::string& path) override;

 private:
  std::string m_root;
};

// The first line of a sysfs attribute with its line end and surrounding blanks removed; empty
// when the file cannot be read.
std::string ReadAttribute(FileTree& tree, const std::string& path);

}  // namespace quorvan::hardware
