#include "coreservice/http/THttpFolderIndex.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>

namespace quorvan::core {

namespace fs = std::filesystem;

namespace {

// A held folder's own cost beside its listing (the map's node and key).
constexpr std::size_t kHeldBytes = 256;

QString utf8Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Equal for names that QString::compare finds equal without case: it folds code point by code
// point as QChar::toCaseFolded does.
std::uint64_t foldedHash(const QString& text) {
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
  return hash;
}

bool sameWithoutCase(std::string_view candidate, const QString& wanted) {
  return utf8Text(candidate).compare(wanted, Qt::CaseInsensitive) == 0;
}

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

THttpFolderIndex::THttpFolderIndex(std::size_t maxBytes) : m_maxBytes(maxBytes) {}

std::size_t THttpFolderIndex::Listing::Bytes() const {
  return kHeldBytes + names.capacity() + entries.capacity() * sizeof(Entry);
}

std::size_t THttpFolderIndex::Bytes() const {
  std::lock_guard lock(m_lock);
  return m_bytes;
}

fs::path THttpFolderIndex::Scan(const fs::path& dir, const std::string& name) {
  const QString wanted = utf8Text(name);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string candidate = it->path().filename().string();
    if (sameWithoutCase(candidate, wanted)) return it->path();
  }
  return {};
}

fs::path THttpFolderIndex::Find(const fs::path& dir, const std::string& name) {
  platform::FolderStamp stamp;
  if (!platform::ReadFolderStamp(dir, stamp)) return {};
  const std::string key = dir.string();
  std::shared_ptr<const Listing> listing;
  {
    std::lock_guard lock(m_lock);
    const auto held = m_folders.find(key);
    if (held != m_folders.end() && held->second.listing->settled && held->second.listing->stamp == stamp) {
      m_order.splice(m_order.begin(), m_order, held->second.place);
      listing = held->second.listing;
    }
  }
  if (!listing) {
    listing = list(dir, stamp);
    if (!listing) return {};
    keep(key, listing);
  }
  return listing->whole ? match(dir, *listing, name) : Scan(dir, name);
}

std::shared_ptr<const THttpFolderIndex::Listing> THttpFolderIndex::list(const fs::path& dir,
                                                                          const platform::FolderStamp& stamp) {
  auto listing = std::make_shared<Listing>();
  listing->stamp = stamp;
  // A change while the folder is read, or after, shows as a newer stamp unless the file
  // system's time did not tick between the stamp and that change.
  const std::int64_t listedNs = nowNs();
  const std::int64_t latest = std::max(stamp.modifiedNs, stamp.changedNs);
  constexpr std::int64_t kNsPerSecond = 1'000'000'000;
  const std::int64_t settle = latest % kNsPerSecond == 0 ? kCoarseSettleNs : kSettleNs;
  // A stamp from the future (the clock was set back) differs from any a later change leaves.
  listing->settled = latest < listedNs - settle || latest > listedNs + settle;

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return nullptr;
  m_listings.fetch_add(1);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (listing->names.size() + name.size() + (listing->entries.size() + 1) * sizeof(Entry) > m_maxBytes ||
        listing->names.size() + name.size() > std::numeric_limits<std::uint32_t>::max()) {
      // Too large to hold: read at each look, as without an index.
      listing->whole = false;
      listing->names.clear();
      listing->names.shrink_to_fit();
      listing->entries.clear();
      listing->entries.shrink_to_fit();
      return listing;
    }
    listing->entries.push_back(Entry{foldedHash(utf8Text(name)), static_cast<std::uint32_t>(listing->names.size()),
                                     static_cast<std::uint32_t>(name.size())});
    listing->names += name;
  }
  // An error part way leaves what was read: the stamp is as good as the listing's, and the
  // next change lists the folder again.
  std::stable_sort(listing->entries.begin(), listing->entries.end(),
                   [](const Entry& a, const Entry& b) { return a.hash < b.hash; });
  listing->names.shrink_to_fit();
  listing->entries.shrink_to_fit();
  return listing;
}

void THttpFolderIndex::keep(const std::string& key, std::shared_ptr<const Listing> listing) {
  const std::size_t bytes = listing->Bytes();
  std::lock_guard lock(m_lock);
  const auto [held, added] = m_folders.try_emplace(key);
  if (added) {
    m_order.push_front(key);
    held->second.place = m_order.begin();
  } else {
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
  const QString wanted = utf8Text(name);
  const std::uint64_t hash = foldedHash(wanted);
  auto it = std::lower_bound(listing.entries.begin(), listing.entries.end(), hash,
                             [](const Entry& entry, std::uint64_t value) { return entry.hash < value; });
  for (; it != listing.entries.end() && it->hash == hash; ++it) {
    const std::string_view candidate(listing.names.data() + it->at, it->size);
    if (sameWithoutCase(candidate, wanted)) return dir / candidate;
  }
  return {};
}

}  // namespace quorvan::core
