/*
 * Answers the image, music and update requests from three folders. Each Serve* turns the request's
 * items or path into names and has THttpFileResolver open the file under that folder, using the
 * folder's cached real path and the shared folder index, then hands the open file to the response.
 * serveFound adds no-cache headers and swaps in the in-memory activelist.js or notice page when a
 * provider is set. With mayWait false, a lookup that would wait for a folder's first listing
 * returns false and leaves res untouched. Two mutexes guard the date and real-path caches and the
 * providers.
 */
#include "coreservice/http/THttpFileServer.h"

#include "coreservice/http/THttpCommandTable.h"
#include "coreservice/http/THttpFileResolver.h"
#include "coreservice/http/THttpPathSplitter.h"
#include "platform/Clock.h"
#include "platform/OpenFile.h"
#include "platform/TextCodec.h"

#include <QDateTime>
#include <QLocale>

#include <memory>
#include <system_error>

namespace quorvan::core {

namespace fs = std::filesystem;

namespace {

constexpr const char* kActiveListName = "activelist.js";
constexpr const char* kNoticePage = "html/notice.html";
constexpr const char* kActiveListPrefix = "var json=";
// Items from index 3 on are joined into names; a request with three items or fewer names no file.
constexpr std::size_t kFirstFileItem = 3;  // items 3.. name the file

}  // namespace

// Data and Update lie beside the program, and the music folder is kept as given; the clock is held
// by reference and must outlive the server.
THttpFileServer::THttpFileServer(fs::path programFolder, fs::path musicFolder, const platform::Clock& clock)
    : m_dataFolder(programFolder / "Data"),
      m_musicFolder(std::move(musicFolder)),
      m_updateFolder(programFolder / "Update"),
      m_clock(clock) {}

void THttpFileServer::SetActiveListProvider(TextProvider provider) {
  // Set under m_providerLock, so a request copying the providers at the same moment gets either
  // the old one or the new one whole.
  std::lock_guard lock(m_providerLock);
  m_activeList = std::move(provider);
}

void THttpFileServer::SetBarNoticeProvider(TextProvider provider) {
  std::lock_guard lock(m_providerLock);
  m_barNotice = std::move(provider);
}

std::string THttpFileServer::HttpDate() const {
  // The cache is keyed by whole seconds of the clock's tick, not of wall time: ticks 5000 ms and
  // 5999 ms both give second 5 and share one text.
  const std::uint64_t second = m_clock.tickMs() / 1000;
  {
    std::lock_guard lock(m_cacheLock);
    if (m_dated && m_dateTick == second) return m_date;
  }
  // Formatted outside the lock so other threads don't wait on the time zone lookup; two threads
  // that miss in the same second both format, and the later write wins.
  const QDateTime utc = m_clock.localNow().toUTC();
  // QLocale::c() keeps day and month names in English whatever the system locale is, as HTTP dates
  // require.
  std::string date = QLocale::c().toString(utc, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toStdString();
  std::lock_guard lock(m_cacheLock);
  m_date = date;
  m_dateTick = second;
  m_dated = true;
  return date;
}

fs::path THttpFileServer::realFolder(const fs::path& folder) const {
  // An entry older than a second is looked up again, so a change to where a served folder's link
  // points shows within about a second.
  constexpr auto kLookAgain = std::chrono::seconds(1);
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(m_cacheLock);
    const auto found = m_realFolders.find(folder);
    if (found != m_realFolders.end() && now - found->second.looked < kLookAgain) return found->second.real;
  }
  // Looked up without the lock; concurrent misses may each look, and the last one stored stays.
  fs::path real = platform::RealFolderPath(folder);
  std::lock_guard lock(m_cacheLock);
  m_realFolders[folder] = RealFolder{real, now};
  return real;
}

// The not-found page carries status 200, not 404, and always returns true so callers can return
// its result directly.
bool THttpFileServer::notFoundPage(THttpResponse& res) {
  res.status = 200;
  res.SetContent(kNotFoundBody, "text/html");
  return true;
}

bool THttpFileServer::streamFile(const fs::path& file, std::shared_ptr<platform::OpenFile> opened,
                                 const std::string& contentType, THttpResponse& res) {
  // A missing, closed or non-regular file gives false with res untouched, leaving the error answer
  // to the caller.
  if (!opened || !opened->IsOpen() || !opened->IsRegular()) return false;
  res.status = 200;
  res.SetFile(file, contentType, std::move(opened));
  return true;
}

void THttpFileServer::serveFound(const THttpCommand& cmd, const fs::path& file,
                                 std::shared_ptr<platform::OpenFile> opened, const std::vector<std::string>& names,
                                 THttpResponse& res) const {
  const std::string contentType = m_mime.ContentTypeOf(file);
  // HEAD gets neither the generated texts nor the extra headers; streamFile alone sets its status
  // and file.
  if (cmd.method == "HEAD") {
    // The server sends the file's length and no body.
    if (!streamFile(file, std::move(opened), contentType, res)) notFoundPage(res);
    return;
  }

  res.SetHeader("Server", kServerName);
  res.SetHeader("Cache-Control", "no-cache");
  res.SetHeader("Pragma", "no-cache");
  res.SetHeader("Date", HttpDate());

  std::string relative;
  // The names as requested, not as found on disk, are joined with "/"; a request for
  // HTML/Notice.html still matches kNoticePage after lowering.
  for (const std::string& name : names) relative += (relative.empty() ? "" : "/") + name;

  TextProvider activeList;
  TextProvider barNotice;
  {
    // Providers are copied under the lock and called after it is released, so a slow provider
    // never blocks a setter or other requests.
    std::lock_guard lock(m_providerLock);
    activeList = m_activeList;
    barNotice = m_barNotice;
  }
  // Only the file name is compared, so an activelist.js in any subfolder is replaced; the
  // provider's UTF-8 text is converted to GBK and put after the prefix.
  if (activeList && THttpCommandTable::Lower(file.filename().string()) == kActiveListName) {
    res.status = 200;
    res.SetContent(kActiveListPrefix + platform::Utf8ToGbk(activeList()), contentType);
    return;
  }
  if (barNotice && THttpCommandTable::Lower(relative) == kNoticePage) {
    // Until the web service gave a notice, the page installed with the program is served.
    std::string notice = barNotice();
    // An empty notice falls through to the file on disk.
    if (!notice.empty()) {
      res.status = 200;
      res.SetContent(std::move(notice), contentType);
      return;
    }
  }
  if (!streamFile(file, std::move(opened), contentType, res)) notFoundPage(res);
}

bool THttpFileServer::ServeImage(const THttpCommand& cmd, THttpResponse& res, bool mayWait) const {
  std::vector<std::string> names;
  if (cmd.items.size() <= kFirstFileItem || !THttpFileResolver::SplitItems(cmd.items, kFirstFileItem, names))
    return notFoundPage(res);
  auto opened = std::make_shared<platform::OpenFile>();
  fs::path file;
  const fs::path real = realFolder(m_dataFolder);
  bool unlisted = false;
  // unlisted is passed only when mayWait is false, making the index answer at once instead of
  // waiting up to its first-listing limit.
  if (!THttpFileResolver::Open(m_dataFolder, names, *opened, &file, &real, &m_folderIndex,
                               mayWait ? nullptr : &unlisted)) {
    // Returns before touching res, so the request can be answered again on a thread that may wait.
    if (unlisted) return false;
    // The notice page is served from the store, so a fresh install without the file has it too.
    if (cmd.method != "HEAD" && serveHeldNotice(names, res)) return true;
    return notFoundPage(res);
  }
  serveFound(cmd, file, std::move(opened), names, res);
  return true;
}

bool THttpFileServer::serveHeldNotice(const std::vector<std::string>& names, THttpResponse& res) const {
  std::string relative;
  for (const std::string& name : names) relative += (relative.empty() ? "" : "/") + name;
  // Lowered before comparing, as in serveFound, so any letter case of html/notice.html matches.
  if (THttpCommandTable::Lower(relative) != kNoticePage) return false;
  TextProvider barNotice;
  {
    std::lock_guard lock(m_providerLock);
    barNotice = m_barNotice;
  }
  if (!barNotice) return false;
  const std::string page = barNotice();
  if (page.empty()) return false;
  res.SetHeader("Server", kServerName);
  res.SetHeader("Cache-Control", "no-cache");
  res.SetHeader("Pragma", "no-cache");
  res.SetHeader("Date", HttpDate());
  res.status = 200;
  // The content type comes from the constant path, since no file on disk names it.
  res.SetContent(page, m_mime.ContentTypeOf(fs::path(kNoticePage)));
  return true;
}

bool THttpFileServer::ServeMusic(const THttpCommand& cmd, THttpResponse& res, bool mayWait) const {
  if (cmd.items.size() <= kFirstFileItem) return notFoundPage(res);
  // The file is what follows the first "music" of the path (letter case as written) and the
  // character after it; a word written in another case finds nothing.
  const std::size_t at = cmd.path.find("music");
  // at + 6 skips "music" and the one character after it: for /music/a/b.mp3, at is 1 and relative
  // is a/b.mp3; a path ending in "music" gets the not-found page.
  if (at == std::string::npos || at + 6 > cmd.path.size()) return notFoundPage(res);
  const std::string relative = cmd.path.substr(at + 6);
  std::vector<std::string> names;
  auto opened = std::make_shared<platform::OpenFile>();
  fs::path file;
  const fs::path real = realFolder(m_musicFolder);
  bool unlisted = false;
  // Each try clears names, so a failed first try leaves nothing for the second; file, opened and
  // unlisted are shared across tries.
  const auto open = [&](const std::string& text) {
    names.clear();
    return THttpFileResolver::SplitRelative(text, names) &&
           THttpFileResolver::Open(m_musicFolder, names, *opened, &file, &real, &m_folderIndex,
                                   mayWait ? nullptr : &unlisted);
  };
  bool found = false;
  if (THttpPathSplitter::IsValidUtf8(relative)) {
    found = open(relative);
  } else {
    // A name that is no UTF-8 is first the name on disk (a GBK name from a Windows archive,
    // which the library's address gives in its bytes), taken only exactly: unreadable bytes
    // make no case-blind match. Else a client sent the name of a UTF-8 file in GBK.
    std::error_code ec;
    // symlink_status only checks, without following links, that an entry with that exact byte name
    // exists; the resolver then opens it and checks where it lies.
    found = fs::exists(fs::symlink_status(m_musicFolder / relative, ec)) && open(relative);
    if (!found && platform::IsValidGbk(relative)) found = open(platform::GbkToUtf8(relative));
  }
  // When unlisted is set the result is false with res untouched; otherwise the not-found page
  // makes the result true.
  if (!found) return !unlisted && notFoundPage(res);
  serveFound(cmd, file, std::move(opened), names, res);
  return true;
}

bool THttpFileServer::ServeUpdate(const THttpCommand& cmd, THttpResponse& res, bool mayWait) const {
  std::vector<std::string> names;
  fs::path file;
  auto opened = std::make_shared<platform::OpenFile>();
  const fs::path real = realFolder(m_updateFolder);
  bool unlisted = false;
  const bool found = cmd.items.size() > kFirstFileItem &&
                     THttpFileResolver::SplitItems(cmd.items, kFirstFileItem, names) &&
                     THttpFileResolver::Open(m_updateFolder, names, *opened, &file, &real, &m_folderIndex,
                                             mayWait ? nullptr : &unlisted);
  // An update request that finds nothing gets a real 404 with an empty body, unlike image and
  // music requests.
  if (!found && unlisted) return false;
  if (!found || !streamFile(file, std::move(opened), m_mime.ContentTypeOf(file), res)) {
    res.status = 404;
    res.SetContent(std::string(), std::string());
  }
  return true;
}

}  // namespace quorvan::core
