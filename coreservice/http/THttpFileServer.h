#pragma once

#include "coreservice/http/THttpCommand.h"
#include "coreservice/http/THttpFolderIndex.h"
#include "coreservice/http/THttpResponse.h"
#include "coreservice/http/TMimeTable.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quorvan::platform {
class Clock;
}

namespace quorvan::core {

// The files of the HTTP interface: the word `image` serves the folder Data beside the
// program, `music` the music folder, `updateexe` the folder Update. Names come from the
// request and are resolved by THttpFileResolver, so nothing outside those folders is served.
// Two files of Data are generated in memory: activelist.js (the flash-sale list) and
// html/notice.html (the bar notice page); their texts come from providers that the owners of
// those texts set.
//
// Threads: Serve* run on the HTTP event threads in parallel (they open local files and never
// wait on a peer or for a folder to be read); the providers are set at start-up and may be
// replaced at any time; they answer from memory.
class THttpFileServer {
 public:
  using TextProvider = std::function<std::string()>;

  static constexpr const char* kNotFoundBody = "<HTML><BODY><B>404 Not found</B></BODY></HTML>";
  static constexpr const char* kServerName = "IIS/6.0";

  THttpFileServer(std::filesystem::path programFolder, std::filesystem::path musicFolder,
                  const platform::Clock& clock);

  // The flash-sale activity list (UTF-8 JSON); activelist.js answers "var json=" + it, in GBK.
  void SetActiveListProvider(TextProvider provider);
  // The bar notice page (UTF-8 HTML), answered as it is for html/notice.html.
  void SetBarNoticeProvider(TextProvider provider);

  // Each answers res and returns true. With mayWait false (an event thread) a name that has to
  // be looked up without case in a folder not listed yet leaves res as it was and returns
  // false: the request is to be answered again where waiting for the listing is fine.
  bool ServeImage(const THttpCommand& cmd, THttpResponse& res, bool mayWait = true) const;
  bool ServeMusic(const THttpCommand& cmd, THttpResponse& res, bool mayWait = true) const;
  bool ServeUpdate(const THttpCommand& cmd, THttpResponse& res, bool mayWait = true) const;

  const std::filesystem::path& DataFolder() const { return m_dataFolder; }
  const std::filesystem::path& MusicFolder() const { return m_musicFolder; }
  const std::filesystem::path& UpdateFolder() const { return m_updateFolder; }
  THttpFolderIndex& FolderIndex() const { return m_folderIndex; }

  // The HTTP date of the clock's present ("Tue, 15 Nov 1994 08:12:31 GMT"), made anew once a
  // second of the clock's tick (the local time's conversion looks at the time zone's file).
  std::string HttpDate() const;

 private:
  // The held notice page for a request of html/notice.html; false when it is not that or none is held.
  bool serveHeldNotice(const std::vector<std::string>& names, THttpResponse& res) const;
  void serveFound(const THttpCommand& cmd, const std::filesystem::path& file,
                  std::shared_ptr<platform::OpenFile> opened, const std::vector<std::string>& names,
                  THttpResponse& res) const;
  static bool notFoundPage(THttpResponse& res);
  // Answers with the opened file, sent whole by the server; false when it is no open regular file.
  static bool streamFile(const std::filesystem::path& file, std::shared_ptr<platform::OpenFile> opened,
                         const std::string& contentType, THttpResponse& res);

  const std::filesystem::path m_dataFolder;
  const std::filesystem::path m_musicFolder;
  const std::filesystem::path m_updateFolder;
  const platform::Clock& m_clock;
  TMimeTable m_mime;
  // Names of the served folders looked up without case (a seat's page asks for names as its
  // list wrote them, and a missing song's request must not read the whole music folder).
  mutable THttpFolderIndex m_folderIndex;

  // The real path of a served folder (links followed), looked up at most once a second: the
  // check that a file lies under it would otherwise open the folder and read its link each time.
  std::filesystem::path realFolder(const std::filesystem::path& folder) const;

  // Guards the cached date and real paths; the event threads read and refresh them.
  mutable std::mutex m_cacheLock;
  mutable std::string m_date;
  mutable std::uint64_t m_dateTick = 0;
  mutable bool m_dated = false;
  struct RealFolder {
    std::filesystem::path real;
    std::chrono::steady_clock::time_point looked;
  };
  mutable std::map<std::filesystem::path, RealFolder> m_realFolders;

  mutable std::mutex m_providerLock;  // guards both providers; set by the owner, read per request
  TextProvider m_activeList;
  TextProvider m_barNotice;
};

}  // namespace quorvan::core
