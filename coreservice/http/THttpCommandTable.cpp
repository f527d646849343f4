/*
 * Builds the dispatch table from the fixed word list, marks the configuration tool's words
 * local-only, and serves lookups under a shared lock while the setters take it exclusively. Words
 * are matched by exact comparison after ASCII lower-casing, in a linear scan of the rows in the
 * order they were added. A word unknown to SetHandler, SetAccess or SetQuick is appended with
 * default settings. The POST handler is kept apart from the rows and is copied out whole for each
 * caller.
 */
#include "coreservice/http/THttpCommandTable.h"

#include <algorithm>
#include <mutex>

namespace quorvan::core {

namespace {

// The command words of the interface in comparison order. The file words image, music and
// updateexe are served by the server object itself and are not rows of this table.
constexpr const char* kCommandWords[] = {
    "checklogin",         "locallogin",        "refreshgoods",      "setonesellofjson",
    "selectsell",         "getsell",           "getapplicationdata", "callhelp",
    "getcallinfobycardid", "returncallinfo",   "returngoodsorder",  "callmusic",
    "consolecallmusic",   "consoleauditmusic", "consolecallhelp",   "runstart",
    "getrewardinfo",      "setrewardbegin",    "setrewardend",      "getrewardoverinfo",
    "getgoodslist",       "getmovielist",      "getmusiclist",      "addlocalmusicclick",
    "getservertime",      "controlcustomcall", "getbacklogin",      "getupdateinfo",
    "setselfinfo",        "locktologin",       "clientcontrol",     "setunlockbypwd",
    "getpcstatuslist",    "startcheckmusic",   "startcheckupdate",  "localmusicinterface",
};

// Commands of the configuration tool, which runs beside the service.
constexpr const char* kLocalOnlyWords[] = {"startcheckmusic", "startcheckupdate"};

}  // namespace

std::string THttpCommandTable::Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    // Only A-Z are folded; other bytes, including those of UTF-8 or GBK text, pass unchanged, so
    // "CheckLogin" becomes "checklogin".
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

THttpCommandTable::THttpCommandTable() {
  // Every row starts with a null handler (answered "-1"), open to any caller and not quick.
  for (const char* word : kCommandWords) m_rows.push_back(Row{word, {}, Access::Any, false});
  for (const char* word : kLocalOnlyWords) {
    // The local-only words are looked up among the rows already added, so each must also appear in
    // kCommandWords to take effect.
    for (Row& row : m_rows)
      if (row.word == word) row.access = Access::LocalOnly;
  }
}

THttpCommandTable::Row& THttpCommandTable::rowFor(std::string_view word) {
  const std::string key = Lower(word);
  for (Row& row : m_rows)
    if (row.word == key) return row;
  // The returned reference points into m_rows and is only valid until the next append; the setters
  // use it while still holding the lock.
  return m_rows.emplace_back(Row{key, {}, Access::Any, false});
}

void THttpCommandTable::SetHandler(std::string_view word, Handler handler) {
  std::unique_lock lock(m_lock);
  // An empty function is stored as a null pointer, so the row answers "-1" again; a new shared_ptr
  // is made on each set, so rows already copied out by Find keep the handler they had.
  rowFor(word).handler = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
}

void THttpCommandTable::SetAccess(std::string_view word, Access access) {
  std::unique_lock lock(m_lock);
  rowFor(word).access = access;
}

void THttpCommandTable::SetQuick(std::string_view word, bool quick) {
  std::unique_lock lock(m_lock);
  rowFor(word).quick = quick;
}

// Lower-cases first, so "RunStart" and "runstart" find the same row.
bool THttpCommandTable::Find(std::string_view word, Row& row) const { return FindLower(Lower(word), row); }

// The key is compared as given: a key with capitals never matches, since every row's word is
// stored in lower case.
bool THttpCommandTable::FindLower(std::string_view key, Row& row) const {
  std::shared_lock lock(m_lock);
  for (const Row& candidate : m_rows) {
    if (candidate.word == key) {
      // The row is copied while the shared lock is held; the caller keeps its handler pointer
      // after the lock is released, even if the row is replaced meanwhile.
      row = candidate;
      return true;
    }
  }
  return false;
}

void THttpCommandTable::SetPostHandler(Handler handler) {
  std::unique_lock lock(m_lock);
  m_post = std::move(handler);
}

THttpCommandTable::Handler THttpCommandTable::PostHandler() const {
  std::shared_lock lock(m_lock);
  return m_post;
}

// The fixed words come first, followed by any appended words in the order they were first set.
std::vector<std::string> THttpCommandTable::Words() const {
  std::shared_lock lock(m_lock);
  std::vector<std::string> words;
  words.reserve(m_rows.size());
  for (const Row& row : m_rows) words.push_back(row.word);
  return words;
}

}  // namespace quorvan::core
