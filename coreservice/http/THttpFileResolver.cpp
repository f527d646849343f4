#include "coreservice/http/THttpFileResolver.h"

#include "coreservice/http/THttpFolderIndex.h"
#include "platform/OpenFile.h"

#include <system_error>

namespace quorvan::core {

namespace fs = std::filesystem;

namespace {

// The entry of dir named name: the exact name when it exists, else the first entry whose name
// matches without case (through index when given); empty when none.
fs::path findEntry(const fs::path& dir, const std::string& name, THttpFolderIndex* index, bool* unlisted) {
  std::error_code ec;
  const fs::path exact = dir / name;
  if (fs::exists(fs::symlink_status(exact, ec))) return exact;
  return index != nullptr ? index->Find(dir, name, unlisted) : THttpFolderIndex::Scan(dir, name);
}

// Whether the opened file lies under base, both as the kernel resolved them (links followed).
bool liesUnder(const fs::path& base, const fs::path* knownBase, const fs::path& found,
               const platform::OpenFile& file) {
  std::error_code ec;
  fs::path realBase = knownBase != nullptr ? *knownBase : platform::RealFolderPath(base);
  if (realBase.empty()) realBase = fs::canonical(base, ec);
  if (ec || realBase.empty()) return false;
  fs::path realFile = file.RealPath();
  if (realFile.empty()) realFile = fs::canonical(found, ec);
  if (ec || realFile.empty()) return false;
  auto b = realBase.begin();
  auto f = realFile.begin();
  for (; b != realBase.end(); ++b, ++f) {
    if (f == realFile.end() || *b != *f) return false;
  }
  return f != realFile.end();
}

}  // namespace

bool THttpFileResolver::IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || c == '/' || c == '\\') return false;
  }
  return true;
}

bool THttpFileResolver::SplitRelative(std::string_view text, std::vector<std::string>& names) {
  std::size_t start = 0;
  while (true) {
    const std::size_t cut = text.find_first_of("/\\", start);
    const std::string_view name = text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    if (!IsPlainName(name)) return false;
    names.emplace_back(name);
    if (cut == std::string_view::npos) return true;
    start = cut + 1;
  }
}

bool THttpFileResolver::SplitItems(const std::vector<std::string>& items, std::size_t first,
                                   std::vector<std::string>& names) {
  if (first >= items.size()) return false;
  for (std::size_t i = first; i < items.size(); ++i) {
    if (!SplitRelative(items[i], names)) return false;
  }
  return true;
}

fs::path THttpFileResolver::EntryOrNew(const fs::path& dir, const std::string& name) {
  const fs::path found = findEntry(dir, name, nullptr, nullptr);
  return found.empty() ? dir / name : found;
}

bool THttpFileResolver::Open(const fs::path& base, const std::vector<std::string>& names, platform::OpenFile& file,
                             fs::path* found, const fs::path* realBase, THttpFolderIndex* index,
                             bool* unlisted) {
  file.Close();
  if (names.empty()) return false;
  fs::path current = base;
  for (const std::string& name : names) {
    if (!IsPlainName(name)) return false;
    current /= name;
  }
  // Names as written are the common case: one open finds them. Otherwise each name is looked
  // up in its folder, exactly and then without case.
  if (!file.Open(current)) {
    current = base;
    for (const std::string& name : names) {
      current = findEntry(current, name, index, unlisted);
      if (current.empty()) return false;
    }
    if (!file.Open(current)) return false;
  }
  // Checked on the open descriptor, so a link changed after the check cannot redirect the read.
  if (!file.IsRegular() || !liesUnder(base, realBase != nullptr && !realBase->empty() ? realBase : nullptr, current,
                                      file)) {
    file.Close();
    return false;
  }
  if (found != nullptr) *found = std::move(current);
  return true;
}

fs::path THttpFileResolver::Resolve(const fs::path& base, const std::vector<std::string>& names) {
  platform::OpenFile file;
  fs::path found;
  return Open(base, names, file, &found) ? found : fs::path();
}

}  // namespace quorvan::core
