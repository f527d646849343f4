#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvan::test {

// Writes zip files for update fixtures: stored entries from memory, and deflated runs of zero
// bytes built from one repeated compressed block, so a zip bomb of 8 MB that unpacks to 8 GiB
// is written in a moment. The central directory may be left out (a cut download), and an
// entry's declared size may lie. Entries stay below 4 GiB each (no zip64).
class ZipWriter {
 public:
  explicit ZipWriter(const std::filesystem::path& file);

  void addFile(const std::string& name, const std::string& data);
  // size: a whole number of MiB. declaredSize: what the headers claim (default: size).
  void addZeros(const std::string& name, std::uint64_t size, std::int64_t declaredSize = -1);
  // Writes the central directory unless told not to; false when anything could not be written.
  bool finish(bool withCentralDirectory = true);

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc;
    std::uint32_t packed;
    std::uint32_t size;
    std::uint16_t method;
    std::uint32_t offset;
  };
  void local(Entry& e);

  std::ofstream m_out;
  std::vector<Entry> m_entries;
};

}  // namespace quorvan::test
