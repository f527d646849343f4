#pragma once

#include "platform/OpenFile.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvan::core {

// Finds a folder's entry by a name written in another letter case without reading the folder
// on the looking thread: the served folders hold up to hundreds of thousands of songs, and the
// event threads that answer must never wait for one of them to be read.
//
// Each folder looked in is listed into a case-folded index: per name a 32-bit hash of its
// case-folded form, sorted, and either the names themselves (a folder whose names take at most
// maxBytes / kNamesShare) or each name's place in the folder, where one small read of the
// folder finds it again (platform::ReadFolderAt): 12 bytes a name. Listings are made on the
// index's own thread, one folder at a time.
// A folder is listed again when its stamp (the folder's identity and change times, one stat) is
// no longer the one read before its listing; until the new listing is in, the last one answers,
// so a name added since is found in another case only once the new listing is in (the resolver
// tries the exact name first, so it is found as written at once). A stamp read within kSettleNs
// of the listing could stay the same through a later change (the file system's clock ticks
// coarsely): such a listing answers, but the folder is listed again at its next look. A file
// system whose times hold whole seconds only (FAT, some shares) is given kCoarseSettleNs.
//
// Memory: the indexes together hold at most maxBytes; the least recently used folder's index
// goes first. A folder with more names than maxBytes holds at 12 bytes each is not indexed: its
// names are found as written only.
//
// Threads: any; lookups of different threads run in parallel and never list a folder.
class THttpFolderIndex {
 public:
  static constexpr std::size_t kDefaultMaxBytes = 16u * 1024u * 1024u;
  // A folder's names are held when they take at most this share of maxBytes.
  static constexpr std::size_t kNamesShare = 4;
  static constexpr std::int64_t kSettleNs = 50'000'000;
  static constexpr std::int64_t kCoarseSettleNs = 3'000'000'000;
  // A lookup that may wait for a folder's first listing waits this long at most.
  static constexpr int kFirstListingWaitMs = 5000;

  explicit THttpFolderIndex(std::size_t maxBytes = kDefaultMaxBytes);
  ~THttpFolderIndex();
  THttpFolderIndex(const THttpFolderIndex&) = delete;
  THttpFolderIndex& operator=(const THttpFolderIndex&) = delete;

  // The entry of dir whose name matches name without regard to case (the first in the folder's
  // order when several do), as the folder's last listing knows it; empty when none does or dir
  // is no folder. A folder never listed is waited for (kFirstListingWaitMs at most) unless
  // unlisted is given: then the answer is empty at once and *unlisted is set.
  std::filesystem::path Find(const std::filesystem::path& dir, const std::string& name, bool* unlisted = nullptr);
  // The same by reading the whole folder on the calling thread (no index).
  static std::filesystem::path Scan(const std::filesystem::path& dir, const std::string& name);

  // Folders listed so far, and the bytes the indexes hold now.
  std::uint64_t Listings() const { return m_listings.load(); }
  std::size_t Bytes() const;
  // Folders whose listing was asked for and is not in yet.
  std::size_t Waiting() const;
  // Called on the listing thread before each folder is read (tests hold a listing with it).
  void SetListingHook(std::function<void(const std::filesystem::path&)> hook);

 private:
  struct Entry {
    std::uint32_t hash;  // of the case-folded name
    std::uint32_t low;   // names held: where the name starts in Listing::names, and its length;
    std::uint32_t high;  // else the halves of its place in the folder
  };
  static void setPlace(Entry& entry, std::int64_t place);
  static std::int64_t placeOf(const Entry& entry);
  struct Listing {
    platform::FolderStamp stamp;  // read before the folder was read
    bool settled = false;         // a later change of the folder shows in its stamp
    bool indexed = true;          // false: too many names, or the folder could not be read
    bool byPlace = false;         // entries hold places, names is empty
    std::string names;
    std::vector<Entry> entries;  // by hash; the folder's order among equal hashes
    std::size_t Bytes() const;
  };
  struct Held {
    std::shared_ptr<const Listing> listing;
    std::list<std::string>::iterator place;  // in m_order
  };

  std::shared_ptr<const Listing> list(const std::filesystem::path& dir);
  // With m_lock held.
  std::shared_ptr<const Listing> held(const std::string& key);
  void want(const std::filesystem::path& dir, const std::string& key);
  void keep(const std::string& key, std::shared_ptr<const Listing> listing);
  void listLoop();
  static std::filesystem::path match(const std::filesystem::path& dir, const Listing& listing, std::string_view name);

  const std::size_t m_maxBytes;
  const std::size_t m_maxNamesBytes;
  std::atomic<std::uint64_t> m_listings{0};
  mutable std::mutex m_lock;  // guards the members below; every looking thread reads and writes them
  std::unordered_map<std::string, Held> m_folders;
  std::list<std::string> m_order;  // the folders' keys, the most recently used first
  std::size_t m_bytes = 0;
  std::deque<std::filesystem::path> m_queue;  // folders to list, in the order asked
  std::unordered_set<std::string> m_wanted;   // their keys, until their listing is in
  std::condition_variable m_work;             // for the listing thread
  std::condition_variable m_listed;           // a listing came in
  std::function<void(const std::filesystem::path&)> m_hook;
  std::atomic<bool> m_stopping{false};  // set under m_lock; a listing under way looks at it too
  std::thread m_lister;  // started at the first folder to list
};

}  // namespace quorvan::core
