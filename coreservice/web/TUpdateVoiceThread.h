#pragma once

#include "coreservice/config/TConfigInfo.h"
#include "coreservice/web/TTickThread.h"
#include "coreservice/web/TWebLinks.h"

#include <string>
#include <vector>

namespace quorvan::core {

// Keeps the voice program's files in step with the configuration: derives the list of voice
// files from it, stores the list in the cache and sends the voice program a MSG_VOI_DOWNLOAD
// record (8 a send) for each entry that was not in the list before. The standard waves' entry
// ("<voice>,0=systemlist") takes its folder from CENTER_SERVER_DIR at send time, so it is sent
// again whenever that folder differs from the one it last went out with (at the voice link's
// connect, before the configuration, the folder is still empty).
// Threads: Tick runs on this object's own thread (a tick a second) once started.
class TUpdateVoiceThread {
 public:
  static constexpr int kTickMs = 1000;
  static constexpr int kRecordsPerSend = 8;
  static constexpr const char* kLeadSoundFolder = "LeadSound/";
  static constexpr const char* kBackgroundFolder = "background/";

  explicit TUpdateVoiceThread(TWebLinks links);
  ~TUpdateVoiceThread();

  void Start();
  void Stop();
  void Tick();

  // The voice file entries of a configuration, in order, without duplicates.
  static std::vector<std::string> EntriesOf(const TConfigInfo& info);

 private:
  TWebLinks m_links;
  TTickThread m_loop;
  std::string m_systemListDir;  // worker thread only: the folder the standard waves last went with
};

}  // namespace quorvan::core
