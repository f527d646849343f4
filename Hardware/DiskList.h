#pragma once

#include "Hardware/DiskSource.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::hardware {

// The process-wide list of identify blocks, no two equal, kept by LibraryState; every collection
// empties and refills it. Unguarded: one caller at a time.
class DiskList {
 public:
  static DiskList& Instance();

  // Empties the list, runs the routes, keeps each new block once; the number of blocks.
  std::size_t CollectDisks(DiskSource& source);
  const std::vector<std::string>& Blocks() const { return m_blocks; }
  void Clear() { m_blocks.clear(); }

  // The text of words first..last (high byte first), trailing blanks cut (the first kept).
  static std::string IdentifyText(const std::string& block, int first, int last);
  static std::uint64_t DiskCapacity(const std::string& block);
  // "Removable", "Fixed" or "Unknown" from word 0.
  static const char* MediaType(const std::string& block);

 private:
  friend class LibraryState;
  DiskList() = default;
  std::vector<std::string> m_blocks;
};

}  // namespace quorvan::hardware
