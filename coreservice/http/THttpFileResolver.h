#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::platform {
class OpenFile;
}

namespace quorvan::core {

class THttpFolderIndex;

// Finds the file that a request names below one of the served folders, and refuses everything
// that could leave the folder: the relative text is cut into names at "/" and "\" and every
// name must be a plain name (not empty, not "." or "..", no control characters); each name is
// looked up exactly first, then without case in the same folder (through a THttpFolderIndex
// when the caller keeps one, else by reading the folder); finally the resolved path (links
// followed, as the kernel resolved the opened file) must still lie under the folder. Stateless;
// safe from any thread.
class THttpFileResolver {
 public:
  // Cuts text into names; false when one of them is not a plain name.
  static bool SplitRelative(std::string_view text, std::vector<std::string>& names);
  // Joins several request items into names (each item may hold separators itself).
  static bool SplitItems(const std::vector<std::string>& items, std::size_t first, std::vector<std::string>& names);

  static bool IsPlainName(std::string_view name);

  // Opens the existing regular file under base named by names (found: its path as looked up);
  // false, with nothing open, when it is missing, not a regular file, or lies outside base.
  // realBase: base's real path when the caller knows it (else it is looked up); index: where
  // names are looked up without case (else each folder is read); unlisted: given by a caller
  // that must not wait for a folder's first listing, set when a look had none (as index->Find).
  static bool Open(const std::filesystem::path& base, const std::vector<std::string>& names,
                   platform::OpenFile& file, std::filesystem::path* found = nullptr,
                   const std::filesystem::path* realBase = nullptr, THttpFolderIndex* index = nullptr,
                   bool* unlisted = nullptr);
  // The same, giving only the path; an empty path when there is no such file.
  static std::filesystem::path Resolve(const std::filesystem::path& base, const std::vector<std::string>& names);
  // The entry of dir named name: the exact name when it exists, else the first entry whose
  // name matches without regard to case, else dir / name (not yet there).
  static std::filesystem::path EntryOrNew(const std::filesystem::path& dir, const std::string& name);
};

}  // namespace quorvan::core
