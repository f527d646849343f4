/*
 * Keeps the process-wide list of ATA identify blocks and reads fields out of one: words are
 * little-endian byte pairs, text fields put the high byte first, and capacity is the sector count
 * times 512.
 */
#include "Hardware/DiskList.h"

#include "Hardware/LibraryState.h"

#include <algorithm>

namespace quorvan::hardware {

namespace {

constexpr std::size_t kBlockBytes = 512;

std::uint64_t Word(const std::string& block, int index) {
  return static_cast<std::uint64_t>(static_cast<unsigned char>(block[2 * index])) |
         (static_cast<std::uint64_t>(static_cast<unsigned char>(block[2 * index + 1])) << 8);
}

}  // namespace

DiskList& DiskList::Instance() { return LibraryState::Instance().Disks(); }

std::size_t DiskList::CollectDisks(DiskSource& source) {
  m_blocks.clear();
  for (const std::vector<std::string>& route : source.IdentifyRoutes()) {
    for (std::string block : route) {
      // Padding or cutting to 512 bytes makes equal identities compare equal, so a disk answered
      // by both routes is kept once.
      block.resize(kBlockBytes, '\0');
      if (std::find(m_blocks.begin(), m_blocks.end(), block) == m_blocks.end()) m_blocks.push_back(block);
    }
  }
  return m_blocks.size();
}

std::string DiskList::IdentifyText(const std::string& block, int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) {
    std::uint64_t w = Word(block, i);
    text.push_back(static_cast<char>(w >> 8));
    text.push_back(static_cast<char>(w & 0xFF));
  }
  std::size_t end = text.find_last_not_of(' ');
  // An all-blank field keeps one blank rather than becoming empty.
  text.resize(end == std::string::npos ? std::min<std::size_t>(1, text.size()) : end + 1);
  std::size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

std::uint64_t DiskList::DiskCapacity(const std::string& block) {
  // Bit 10 of word 83 selects the 48-bit count in words 100-103, else words 60-61. Example: word
  // 61 = 0x0100, word 60 = 0 gives 16777216 sectors, 8589934592 bytes.
  if (Word(block, 83) & (1u << 10))
    return ((((Word(block, 103) * 65536) + Word(block, 102)) * 65536 + Word(block, 101)) * 65536 + Word(block, 100)) * 512;
  return ((Word(block, 61) * 65536) + Word(block, 60)) * 512;
}

const char* DiskList::MediaType(const std::string& block) {
  std::uint64_t w0 = Word(block, 0);
  if (w0 & 0x80) return "Removable";
  if (w0 & 0x40) return "Fixed";
  return "Unknown";
}

}  // namespace quorvan::hardware
