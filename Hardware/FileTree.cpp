/*
 * Reads files, folders and links below an optional root prefix, so a copied tree can stand in for
 * the machine, and trims sysfs attributes to one clean line.
 */
#include "Hardware/FileTree.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace quorvan::hardware {

bool LinuxFileTree::Available() {
  std::error_code ec;
  return std::filesystem::is_directory(m_root.empty() ? std::string("/") : m_root, ec);
}

std::optional<std::string> LinuxFileTree::ReadFile(const std::string& path, std::size_t maxBytes) {
  std::ifstream in(m_root + path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  // Reads 64 KiB at a time; a short final read sets failbit, which ends the loop after its bytes
  // are kept. The last chunk can run past maxBytes, hence the cut below.
  while (bytes.size() < maxBytes && in.read(buffer, sizeof buffer).gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (!in) break;
  }
  if (in.bad()) return std::nullopt;
  if (bytes.size() > maxBytes) bytes.resize(maxBytes);
  return bytes;
}

std::vector<std::string> LinuxFileTree::List(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(m_root + folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  // Sorted so callers see a stable order whatever the directory yields; a listing error stops at
  // the names read so far.
  std::sort(names.begin(), names.end());
  return names;
}

std::string LinuxFileTree::ReadLink(const std::string& path) {
  std::error_code ec;
  std::filesystem::path target = std::filesystem::read_symlink(m_root + path, ec);
  return ec ? std::string() : target.string();
}

std::string ReadAttribute(FileTree& tree, const std::string& path) {
  std::optional<std::string> bytes = tree.ReadFile(path, 65536);
  if (!bytes) return {};
  // Example: "  8086\n" gives "8086"; anything after a NUL byte is dropped too.
  std::string line = bytes->substr(0, bytes->find('\n'));
  std::size_t end = line.find('\0');
  if (end != std::string::npos) line.resize(end);
  std::size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  std::size_t last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1);
}

}  // namespace quorvan::hardware
