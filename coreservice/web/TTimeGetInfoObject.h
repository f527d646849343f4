#pragma once

#include "coreservice/web/TVersionUpdate.h"
#include "coreservice/web/TWebLinks.h"

#include <functional>
#include <memory>
#include <string>

namespace quorvan::core {

class TGetConSoleNewsThread;
class TGetConfigUpdateTimeThread;
class TGetNowTimeThread;
class TGetTimePlayInfoThread;
class TGetVersionsUpdateThread;
class TGetWebTimeThread;
class TLetterCheckThread;
class TSendSMSThread;
class TUpdateVoiceThread;

// Owner of the nine workers that hold the core service in step with the web service: voice
// files, configuration fetch, version check, kept clock, daily report, web link, console news,
// web time and letters. The window makes it with the links, calls SetLoginInfo, assigns
// OnVersionUpdate and calls Start; Stop ends the workers in the same order.
// Threads: everything here on the main thread; each worker on its own thread. OnVersionUpdate
// runs on the main thread (posted through links.postToMain).
class TTimeGetInfoObject {
 public:
  using VersionEvent = std::function<void(const TVersionUpdate& update)>;

  explicit TTimeGetInfoObject(TWebLinks links);
  ~TTimeGetInfoObject();
  TTimeGetInfoObject(const TTimeGetInfoObject&) = delete;
  TTimeGetInfoObject& operator=(const TTimeGetInfoObject&) = delete;

  // The cafe account (password plain, never logged) and the program's version.
  void SetLoginInfo(std::string userName, std::string password, std::string version);
  void Start();
  void Stop();
  // The startcheckupdate command: the next tick checks and forces the update.
  void CheckVersionNow();

  // Raised when the update folder offers a newer version; unassigned: skipped.
  VersionEvent OnVersionUpdate;

  TGetConfigUpdateTimeThread& configUpdateTime() { return *m_configUpdateTime; }
  TGetTimePlayInfoThread& timePlayInfo() { return *m_timePlayInfo; }

 private:
  TWebLinks m_links;
  std::unique_ptr<TUpdateVoiceThread> m_updateVoice;
  std::unique_ptr<TGetTimePlayInfoThread> m_timePlayInfo;
  std::unique_ptr<TGetVersionsUpdateThread> m_versionsUpdate;
  std::unique_ptr<TGetNowTimeThread> m_nowTime;
  std::unique_ptr<TSendSMSThread> m_sendSms;
  std::unique_ptr<TGetConfigUpdateTimeThread> m_configUpdateTime;
  std::unique_ptr<TGetConSoleNewsThread> m_consoleNews;
  std::unique_ptr<TGetWebTimeThread> m_webTime;
  std::unique_ptr<TLetterCheckThread> m_letters;
};

}  // namespace quorvan::core
