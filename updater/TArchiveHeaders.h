#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvan::updater {

// What libarchive does not tell of an update archive's entries, read from the archive's own
// headers: whether the host that made an entry wrote Unix permissions (archives made on Windows
// do not) and, for RAR, the CRC32 the entry's data must have (libarchive lets a damaged stored
// RAR entry through). RAR 4 and 5 file headers in archive order, and a zip's central directory;
// any other file reads as Kind::Other with no entries.
class TArchiveHeaders {
 public:
  enum class Kind { Other, Rar, Zip };

  struct Entry {
    std::string name;  // as stored ("\" turned to "/"); RAR 4 Unicode names only up to their NUL
    bool unixMode = true;
    bool hasCrc = false;
    std::uint32_t crc = 0;
  };

  // A zip whose directory cannot be followed, or any other file, gives Kind::Other: the archive's
  // own reading then decides whether it is damaged. A RAR whose blocks do not chain to its end
  // block within the file is Kind::Rar and not whole (libarchive takes one cut between two
  // entries for a whole archive).
  static TArchiveHeaders Read(const std::filesystem::path& archive);

  // A RAR archive's index-th entry, in the order libarchive hands them out; null beyond the end.
  const Entry* rarEntry(std::size_t index) const;
  // A zip entry by its name; null when none has it.
  const Entry* zipEntry(const std::string& name) const;

  Kind kind = Kind::Other;
  std::vector<Entry> entries;
  bool whole = true;     // a RAR reaches its end block
  bool readable = true;  // the file could be opened

  static std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);
};

}  // namespace quorvan::updater
