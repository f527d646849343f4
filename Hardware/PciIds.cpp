/*
 * Looks up vendor and device names in a hwdata id file held whole in memory: the constructor loads
 * the first readable file once, VendorLine finds the vendor's line and DeviceName scans the
 * indented lines after it. With no file read, the text stays empty and every lookup gives an empty
 * name.
 */
#include "Hardware/PciIds.h"

#include <cstdio>

namespace quorvan::hardware {

PciIds::PciIds(FileTree& tree, const std::string& fileName) {
  for (const char* folder : {"/usr/share/hwdata/", "/usr/share/misc/"}) {
    if (auto text = tree.ReadFile(std::string(folder) + fileName, FileTree::kDefaultMaxBytes)) {
      m_text = std::move(*text);
      return;
    }
  }
}

std::size_t PciIds::VendorLine(std::uint16_t vendor, std::string* name) const {
  char key[8];
  // Four lowercase hex digits plus two spaces, six characters, compared only at a line's start.
  std::snprintf(key, sizeof key, "%04x  ", vendor);
  std::size_t pos = 0;
  while (pos < m_text.size()) {
    std::size_t end = m_text.find('\n', pos);
    if (end == std::string::npos) end = m_text.size();
    if (m_text.compare(pos, 6, key) == 0) {
      if (name) *name = m_text.substr(pos + 6, end - pos - 6);
      return end + 1;
    }
    pos = end + 1;
  }
  return std::string::npos;
}

std::string PciIds::VendorName(std::uint16_t vendor) const {
  std::string name;
  VendorLine(vendor, &name);
  return name;
}

std::string PciIds::DeviceName(std::uint16_t vendor, std::uint16_t device) const {
  std::size_t pos = VendorLine(vendor, nullptr);
  if (pos == std::string::npos) return {};
  char key[8];
  std::snprintf(key, sizeof key, "\t%04x  ", device);
  while (pos < m_text.size()) {
    std::size_t end = m_text.find('\n', pos);
    if (end == std::string::npos) end = m_text.size();
    // Tab-indented lines, comments and blank lines still belong to the vendor; any other line ends
    // its block.
    if (m_text[pos] != '\t' && m_text[pos] != '#' && pos != end) break;  // the next vendor
    // Subdevice lines start with two tabs, so they never match this seven-character key.
    if (m_text.compare(pos, 7, key) == 0) return m_text.substr(pos + 7, end - pos - 7);
    pos = end + 1;
  }
  return {};
}

}  // namespace quorvan::hardware
