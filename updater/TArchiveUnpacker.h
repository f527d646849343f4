#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::updater {

// Unpacks an update archive over a program's folder with libarchive (RAR 4 and 5, zip, 7z, tar and
// the other formats it reads from a file). The archive is read twice:
//  1. every header to the archive's end, without writing: an absolute name, a ".." item, a link of
//     any kind, a device entry, a declared total above the size limit, a damaged header or an
//     archive that ends early (a RAR without its end block, a zip without its central directory)
//     refuses the whole archive;
//  2. every entry into a staging folder, counting the bytes really written against the limit and
//     checking each RAR entry's data against the CRC32 of its header (libarchive does not for
//     stored entries).
// Only then are the files moved into place, each replaced file set aside. Commit() drops the
// set-aside files; Rollback() puts them back (the new program could not be started). A refused
// or damaged archive, or a failed move, leaves the program's files as they were. Modes follow
// the archive under the umask. A file that replaces another keeps the execute bits the old one
// had, and an entry without Unix permissions (made on Windows) that is a program (an ELF file
// or a "#!" script) becomes executable.
// Memory use does not depend on the archive's size.
class TArchiveUnpacker {
 public:
  static constexpr std::uint64_t kDefaultMaxUnpackedBytes = 2048ull << 20;

  // workFolder holds the staging and set-aside folders (the updater's own folder, which must lie
  // on the same file system as targetFolder).
  TArchiveUnpacker(std::filesystem::path archive, std::filesystem::path targetFolder,
                   std::filesystem::path workFolder, std::uint64_t maxUnpackedBytes = kDefaultMaxUnpackedBytes);
  // Commits what was installed and not rolled back.
  ~TArchiveUnpacker();
  TArchiveUnpacker(const TArchiveUnpacker&) = delete;
  TArchiveUnpacker& operator=(const TArchiveUnpacker&) = delete;

  // False with error set on any failure; the program folder is then unchanged.
  bool Unpack(std::string& error);
  // The installed files stay; the set-aside ones are deleted.
  void Commit();
  // The installed files are removed and the set-aside ones put back. False (error set) when a
  // file could not be put back.
  bool Rollback(std::string& error);

  // Unpack and commit at once.
  static bool Unpack(const std::filesystem::path& archive, const std::filesystem::path& targetFolder,
                     const std::filesystem::path& workFolder, std::string& error,
                     std::uint64_t maxUnpackedBytes = kDefaultMaxUnpackedBytes);

  // The entry's name as a relative path ("\" and "/" separate; "." and empty items dropped);
  // false for an absolute name, a drive name or a ".." item.
  static bool RelativeEntryPath(std::string_view name, std::filesystem::path& relative);

  // For a RAR archive (4 or 5): true when its blocks chain from its signature to its end block
  // within the file. A file without a RAR signature: true.
  static bool ReachesEndBlock(const std::filesystem::path& archive, std::string& error);

 private:
  struct Move {
    std::filesystem::path target;
    std::filesystem::path backup;  // empty when nothing was there
  };

  bool moveIntoPlace(std::string& error);
  void undoMoves();

  std::filesystem::path m_archive;
  std::filesystem::path m_target;
  std::filesystem::path m_staging;
  std::filesystem::path m_backup;
  std::uint64_t m_maxBytes;
  std::vector<Move> m_moves;
};

}  // namespace quorvan::updater
