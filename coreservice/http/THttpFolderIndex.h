#pragma once

#include "platform/OpenFile.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvan::core {

// Finds a folder's entry by a name written in another letter case without reading the whole
// folder each time: the served folders hold thousands of songs, and every request for a name
// that is not there exactly would otherwise read all of them on the event thread that answers.
//
// Each folder looked in is listed once into a case-folded index (its names one after the
// other, and per name the hash of its case-folded form, sorted), and listed again when its
// stamp (the folder's identity and change times, one stat) is no longer the one read before the
// listing, so a file added or removed counts at once. A stamp read within kSettleNs of the
// listing could stay the same through a later change (the file system's clock ticks coarsely):
// such a listing is not trusted and the folder is listed again at its next look. A file system
// whose times hold whole seconds only (FAT, some shares) is given kCoarseSettleNs.
//
// Memory: the indexes together hold at most the bytes given to the constructor; the least
// recently used folder's index goes first, and a folder larger than that is read at each look
// as before (Scan).
//
// Threads: any; lookups of different threads run in parallel and list a changed folder outside
// the lock.
class THttpFolderIndex {
 public:
  static constexpr std::size_t kDefaultMaxBytes = 16u * 1024u * 1024u;
  static constexpr std::int64_t kSettleNs = 50'000'000;
  static constexpr std::int64_t kCoarseSettleNs = 3'000'000'000;

  explicit THttpFolderIndex(std::size_t maxBytes = kDefaultMaxBytes);
  THttpFolderIndex(const THttpFolderIndex&) = delete;
  THttpFolderIndex& operator=(const THttpFolderIndex&) = delete;

  // The entry of dir whose name matches name without regard to case (the first in the
  // folder's order when several do); empty when none does or dir is no folder.
  std::filesystem::path Find(const std::filesystem::path& dir, const std::string& name);
  // The same by reading the whole folder (no index).
  static std::filesystem::path Scan(const std::filesystem::path& dir, const std::string& name);

  // Folders listed so far, and the bytes the indexes hold now.
  std::uint64_t Listings() const { return m_listings.load(); }
  std::size_t Bytes() const;

 private:
  struct Entry {
    std::uint64_t hash;  // of the case-folded name
    std::uint32_t at;    // in Listing::names
    std::uint32_t size;
  };
  struct Listing {
    platform::FolderStamp stamp;  // read before the folder was read
    bool settled = false;         // a later change of the folder shows in its stamp
    bool whole = true;            // false: larger than the bound, not indexed
    std::string names;
    std::vector<Entry> entries;  // by hash; the folder's order among equal hashes
    std::size_t Bytes() const;
  };
  struct Held {
    std::shared_ptr<const Listing> listing;
    std::list<std::string>::iterator place;  // in m_order
  };

  std::shared_ptr<const Listing> list(const std::filesystem::path& dir, const platform::FolderStamp& stamp);
  void keep(const std::string& key, std::shared_ptr<const Listing> listing);
  static std::filesystem::path match(const std::filesystem::path& dir, const Listing& listing, std::string_view name);

  const std::size_t m_maxBytes;
  std::atomic<std::uint64_t> m_listings{0};
  mutable std::mutex m_lock;  // guards the members below; every looking thread reads and writes them
  std::unordered_map<std::string, Held> m_folders;
  std::list<std::string> m_order;  // the folders' keys, the most recently used first
  std::size_t m_bytes = 0;
};

}  // namespace quorvan::core
