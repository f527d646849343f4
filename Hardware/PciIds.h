#pragma once

#include "Hardware/FileTree.h"

#include <cstdint>
#include <string>

namespace quorvan::hardware {

// Names of PCI (or USB) vendors and devices from Debian's hwdata id files (pci.ids, usb.ids).
class PciIds {
 public:
  // Reads the first of the id files that exists ("pci.ids" or "usb.ids").
  PciIds(FileTree& tree, const std::string& fileName);

  bool Loaded() const { return !m_text.empty(); }
  // The vendor's name; empty when unknown.
  std::string VendorName(std::uint16_t vendor) const;
  // The device's name below its vendor; empty when unknown.
  std::string DeviceName(std::uint16_t vendor, std::uint16_t device) const;

 private:
  // Position just after the vendor's line, or npos.
  std::size_t VendorLine(std::uint16_t vendor, std::string* name) const;

  std::string m_text;
};

}  // namespace quorvan::hardware
