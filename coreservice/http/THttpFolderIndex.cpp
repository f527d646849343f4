/*
 * Builds and serves case-blind name indexes of folders. Find reads the folder's stamp and takes
 * the held listing under m_lock; when there is none, or it is unsettled or stale, it queues the
 * folder through want, which starts the lister thread lazily. listLoop lists one folder at a time
 * with the lock released, then keeps the result and evicts the least recently used listings past
 * m_maxBytes. A listing is never changed once shared, so match reads it outside the lock even
 * while a newer one replaces it. m_folders, m_order, m_bytes, m_queue and m_wanted change only
 * under m_lock.
 */
#include "coreservice/http/THttpFolderIndex.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <utility>
#include <system_error>

namespace quorvan::core {

namespace fs = std::filesystem;

namespace {

// A held folder's own cost beside its listing (the map's node and key).
constexpr std::size_t kHeldBytes = 256;

QString utf8Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Equal for names that QString::compare finds equal without case: it folds code point by code
// point as QChar::toCaseFolded does.
std::uint32_t foldedHash(const QString& text) {
  // Each case-folded code point is xored in and the hash multiplied; the 64-bit result is then
  // folded to 32 bits, and surrogate pairs are joined first so they fold as one code point.
  std::uint64_t hash = 14695981039346656037ull;
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i], text[i + 1]);
      ++i;
    }
    hash ^= QChar::toCaseFolded(c);
    hash *= 1099511628211ull;
  }
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// Confirms every hash hit, since different names can share a 32-bit hash.
bool sameWithoutCase(std::string_view candidate, const QString& wanted) {
  return utf8Text(candidate).compare(wanted, Qt::CaseInsensitive) == 0;
}

std::int64_t nowNs() {
  // Wall-clock time, since it is compared with the stamp's modification and change times.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void THttpFolderIndex::setPlace(Entry& entry, std::int64_t place) {
  // The place is stored as two 32-bit halves through an unsigned cast, so placeOf gives back any
  // 64-bit value, negative ones included.
  const auto bits = static_cast<std::uint64_t>(place);
  entry.low = static_cast<std::uint32_t>(bits);
  entry.high = static_cast<std::uint32_t>(bits >> 32);
}

std::int64_t THttpFolderIndex::placeOf(const Entry& entry) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(entry.high) << 32 | entry.low);
}

THttpFolderIndex::THttpFolderIndex(std::size_t maxBytes)
    : m_maxBytes(maxBytes), m_maxNamesBytes(maxBytes / kNamesShare) {}

THttpFolderIndex::~THttpFolderIndex() {
  {
    std::lock_guard lock(m_lock);
    // Set under the lock so a waiter between its predicate check and its wait cannot miss the
    // notifications below; a listing under way stops at its next name.
    m_stopping = true;
  }
  m_work.notify_all();
  m_listed.notify_all();
  if (m_lister.joinable()) m_lister.join();
}

std::size_t THttpFolderIndex::Listing::Bytes() const {
  // Counts capacities rather than sizes, so the shrink at the end of list brings the budget close
  // to what is allocated.
  return kHeldBytes + names.capacity() + entries.capacity() * sizeof(Entry);
}

std::size_t THttpFolderIndex::Bytes() const {
  std::lock_guard lock(m_lock);
  return m_bytes;
}

std::size_t THttpFolderIndex::Waiting() const {
  std::lock_guard lock(m_lock);
  return m_wanted.size();
}

void THttpFolderIndex::SetListingHook(std::function<void(const fs::path&)> hook) {
  std::lock_guard lock(m_lock);
  m_hook = std::move(hook);
}

fs::path THttpFolderIndex::Scan(const fs::path& dir, const std::string& name) {
  const QString wanted = utf8Text(name);
  std::error_code ec;
  // Stops at the first error and answers empty; otherwise the first match in directory order wins.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string candidate = it->path().filename().string();
    if (sameWithoutCase(candidate, wanted)) return it->path();
  }
  return {};
}

fs::path THttpFolderIndex::Find(const fs::path& dir, const std::string& name, bool* unlisted) {
  platform::FolderStamp stamp;
  // A path whose stamp cannot be read, such as a missing folder, answers empty without being
  // queued.
  if (!platform::ReadFolderStamp(dir, stamp)) return {};
  const std::string key = dir.string();
  std::shared_ptr<const Listing> listing;
  {
    std::unique_lock lock(m_lock);
    listing = held(key);
    // A stale or unsettled listing still answers this look while a new one is asked for; want
    // ignores a folder already queued.
    if (!listing || !listing->settled || !(listing->stamp == stamp)) want(dir, key);
    if (!listing && unlisted == nullptr) {
      // Waits until the key leaves m_wanted, which listLoop does even when listing failed, or
      // until stopping or the limit; the listing may still be null afterwards.
      m_listed.wait_for(lock, std::chrono::milliseconds(kFirstListingWaitMs),
                        [&] { return m_stopping || m_wanted.count(key) == 0; });
      listing = held(key);
    }
  }
  if (!listing) {
    if (unlisted != nullptr) *unlisted = true;
    return {};
  }
  // The shared pointer keeps this listing alive while match reads it without the lock, even if
  // keep replaces or evicts it meanwhile.
  return match(dir, *listing, name);
}

std::shared_ptr<const THttpFolderIndex::Listing> THttpFolderIndex::held(const std::string& key) {
  const auto found = m_folders.find(key);
  if (found == m_folders.end()) return nullptr;
  // Each look moves the folder to the front of m_order, making it the last to be evicted.
  m_order.splice(m_order.begin(), m_order, found->second.place);
  return found->second.listing;
}

void THttpFolderIndex::want(const fs::path& dir, const std::string& key) {
  // A key already in m_wanted is queued only once, however many threads ask.
  if (m_stopping || !m_wanted.insert(key).second) return;
  m_queue.push_back(dir);
  if (!m_lister.joinable()) {
    try {
      m_lister = std::thread(&THttpFolderIndex::listLoop, this);
    } catch (...) {
      // If the thread cannot start, the request is undone so a later look asks again, and the
      // exception reaches the caller of Find.
      m_queue.pop_back();
      m_wanted.erase(key);
      throw;
    }
  }
  m_work.notify_one();
}

void THttpFolderIndex::listLoop() {
  std::unique_lock lock(m_lock);
  while (true) {
    m_work.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
    if (m_stopping) return;
    const fs::path dir = std::move(m_queue.front());
    m_queue.pop_front();
    // The hook is copied under the lock and, like list, called with the lock released, so lookups
    // continue while a folder is read.
    const auto hook = m_hook;
    lock.unlock();
    if (hook) hook(dir);
    std::shared_ptr<const Listing> listing = list(dir);
    lock.lock();
    const std::string key = dir.string();
    // Erased even when list gave nothing, so Find's waiters wake rather than time out.
    m_wanted.erase(key);
    if (listing) keep(key, std::move(listing));
    m_listed.notify_all();
  }
}

std::shared_ptr<const THttpFolderIndex::Listing> THttpFolderIndex::list(const fs::path& dir) {
  auto listing = std::make_shared<Listing>();
  if (!platform::ReadFolderStamp(dir, listing->stamp)) return nullptr;
  // A change while the folder is read, or after, shows as a newer stamp unless the file
  // system's time did not tick between the stamp and that change.
  const std::int64_t listedNs = nowNs();
  const std::int64_t latest = std::max(listing->stamp.modifiedNs, listing->stamp.changedNs);
  constexpr std::int64_t kNsPerSecond = 1'000'000'000;
  // A latest time with no fraction of a second points to whole-second file times and gets the
  // longer window.
  const std::int64_t settle = latest % kNsPerSecond == 0 ? kCoarseSettleNs : kSettleNs;
  // A stamp from the future (the clock was set back) differs from any a later change leaves.
  listing->settled = latest < listedNs - settle || latest > listedNs + settle;

  m_listings.fetch_add(1);
  std::vector<std::int64_t> places;  // of the entries while their names are held
  // Switches a listing from held names to places partway through the read: the places gathered so
  // far go into low and high of the existing entries, and names is freed.
  const auto byPlace = [&] {
    for (std::size_t i = 0; i < places.size(); ++i) setPlace(listing->entries[i], places[i]);
    listing->byPlace = true;
    std::string().swap(listing->names);
    std::vector<std::int64_t>().swap(places);
  };
  const bool read = platform::ReadFolder(dir, [&](std::string_view name, std::int64_t place) {
    // Stops a read under way once the destructor sets m_stopping.
    if (m_stopping) return false;
    // With the default 16 MiB budget and 12-byte entries, a folder with more than 1398080 names is
    // marked unindexed.
    if ((listing->entries.size() + 1) * sizeof(Entry) + kHeldBytes > m_maxBytes) {
      listing->indexed = false;  // more names than any index may hold
      return false;
    }
    const std::uint32_t hash = foldedHash(utf8Text(name));
    // Once held names plus entries pass m_maxNamesBytes, the rest of the listing is held by place.
    if (!listing->byPlace && listing->names.size() + name.size() + (listing->entries.size() + 1) * sizeof(Entry) >
                                 m_maxNamesBytes)
      byPlace();
    if (listing->byPlace) {
      setPlace(listing->entries.emplace_back(Entry{hash, 0, 0}), place);
    } else {
      listing->entries.push_back(Entry{hash, static_cast<std::uint32_t>(listing->names.size()),
                                       static_cast<std::uint32_t>(name.size())});
      listing->names += name;
      places.push_back(place);
    }
    return true;
  });
  // An error part way leaves what was read: the stamp is as good as the listing's, and the
  // next change lists the folder again. A folder that cannot be read at all is not indexed
  // until it changes.
  if (!read && listing->entries.empty()) listing->indexed = false;
  if (!listing->indexed) {
    std::string().swap(listing->names);
    std::vector<Entry>().swap(listing->entries);
    return listing;
  }
  // Stable, so entries with equal hashes keep the folder's order and match returns the first in
  // that order.
  std::stable_sort(listing->entries.begin(), listing->entries.end(),
                   [](const Entry& a, const Entry& b) { return a.hash < b.hash; });
  listing->names.shrink_to_fit();
  listing->entries.shrink_to_fit();
  return listing;
}

void THttpFolderIndex::keep(const std::string& key, std::shared_ptr<const Listing> listing) {
  const std::size_t bytes = listing->Bytes();
  const auto [held, added] = m_folders.try_emplace(key);
  if (added) {
    m_order.push_front(key);
    held->second.place = m_order.begin();
  } else {
    // A relisted folder's old bytes are taken out before the new ones are added.
    m_bytes -= held->second.listing->Bytes();
    m_order.splice(m_order.begin(), m_order, held->second.place);
  }
  held->second.listing = std::move(listing);
  m_bytes += bytes;
  // The least recently used go first; this folder, at the front, stays.
  while (m_bytes > m_maxBytes && m_order.size() > 1) {
    const auto oldest = m_folders.find(m_order.back());
    m_bytes -= oldest->second.listing->Bytes();
    m_folders.erase(oldest);
    m_order.pop_back();
  }
}

fs::path THttpFolderIndex::match(const fs::path& dir, const Listing& listing, std::string_view name) {
  // An unindexed folder answers empty, so its names can only be found as written.
  if (!listing.indexed) return {};
  const QString wanted = utf8Text(name);
  const std::uint32_t hash = foldedHash(wanted);
  // lower_bound finds the first entry with this hash, and the loop walks every entry that shares
  // it.
  auto it = std::lower_bound(listing.entries.begin(), listing.entries.end(), hash,
                             [](const Entry& entry, std::uint32_t value) { return entry.hash < value; });
  for (; it != listing.entries.end() && it->hash == hash; ++it) {
    if (!listing.byPlace) {
      const std::string_view candidate(listing.names.data() + it->low, it->high);
      if (sameWithoutCase(candidate, wanted)) return dir / candidate;
      continue;
    }
    // The name is read again where the listing found it; a folder changed since may hold
    // another name there, which is then no match.
    std::string found;
    // The callback returns false once a name matches, which ends the read.
    platform::ReadFolderAt(dir, placeOf(*it), [&](std::string_view candidate, std::int64_t) {
      if (sameWithoutCase(candidate, wanted)) found = candidate;
      return found.empty();
    });
    if (!found.empty()) return dir / found;
  }
  return {};
}

}  // namespace quorvan::core
