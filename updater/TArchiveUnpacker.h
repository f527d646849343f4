#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvan::updater {

// Unpacks an update archive over a program's folder with libarchive (RAR 4 and 5, zip, tar and
// whatever else it reads). Every entry is checked first: an absolute name, a ".." item, a link
// that points out of the folder, or a device entry refuses the whole archive. The archive is
// unpacked into a staging folder and only then moved into place, the replaced files kept aside
// until every move has succeeded; so a refused or damaged archive, or a failed move, leaves
// the program's files as they were. Memory use does not depend on the archive's size.
class TArchiveUnpacker {
 public:
  // workFolder holds the staging and backup folders (the updater's own folder, which must lie
  // on the same file system as targetFolder). False with error set on any failure.
  static bool Unpack(const std::filesystem::path& archive, const std::filesystem::path& targetFolder,
                     const std::filesystem::path& workFolder, std::string& error);

  // The entry's name as a relative path ("\" and "/" separate; "." and empty items dropped);
  // false for an absolute name, a drive name or a ".." item.
  static bool RelativeEntryPath(std::string_view name, std::filesystem::path& relative);
};

}  // namespace quorvan::updater
