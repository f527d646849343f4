/*
 * Keeps the voice program's download list in step with the configuration cache. Each tick takes a
 * configuration only when the cache reports a change. EntriesOf turns it into ordered,
 * duplicate-free "name,flag=path" entries from the system list, the two lead sounds and both theme
 * lists. Tick compares them with the stored list, stores the new list, and sends download packets
 * for the entries not seen before, grouped kRecordsPerSend to a send. m_systemListDir is read and
 * written only on the worker thread.
 */
#include "coreservice/web/TUpdateVoiceThread.h"

#include "coreservice/AppendGrouped.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/web/TWebReply.h"
#include "platform/Json.h"

#include <algorithm>

namespace quorvan::core {

namespace {

constexpr const char* kSource = "TUpdateVoiceThread.Execute";

// A linear scan keeps each entry where it first appeared, so the output order follows the
// configuration order.
void appendOnce(std::vector<std::string>& list, std::string entry) {
  if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
}

// The background entry, then the theme's own voice file.
void addThemes(const std::string& listText, const TVoice_CurrentInfo& current, std::vector<std::string>& out) {
  Json::Value themes;
  // An empty list, text that does not parse, or JSON that is not an array adds nothing.
  if (listText.empty() || !platform::JsonRead(listText, themes) || !themes.isArray()) return;
  const std::string plain = TConfigCSList::kPlainFileName;
  for (const Json::Value& theme : themes) {
    if (!theme.isObject()) continue;
    const std::string background = TWebReply::TextOf(theme["bg_music_id"]);
    // A bg_music_id of "7" gives "<plain>,0=<CENTER_SERVER_DIR>background/7".
    if (!background.empty())
      appendOnce(out, plain + ",0=" + current.CENTER_SERVER_DIR + TUpdateVoiceThread::kBackgroundFolder + background);
    const std::string url = TWebReply::TextOf(theme["url"]);
    // A theme without a url contributes only its background entry.
    if (url.empty()) continue;
    const std::string voiceId = TWebReply::TextOf(theme["voice_id"]);
    // A missing edit_flag becomes flag 0.
    const std::string editFlag = std::to_string(TWebReply::IntOf(theme["edit_flag"], 0));
    // With a voice id, the entry is named after it and the file sits in that id's folder under
    // CENTER_SERVER_DIR. Otherwise the plain name is used with the file under CLOUND_SERVER_DIR.
    if (!voiceId.empty())
      appendOnce(out, voiceId + "," + editFlag + "=" + current.CENTER_SERVER_DIR + voiceId + "/" + url);
    else
      appendOnce(out, plain + "," + editFlag + "=" + current.CLOUND_SERVER_DIR + url);
  }
}

}  // namespace

TUpdateVoiceThread::TUpdateVoiceThread(TWebLinks links) : m_links(std::move(links)) {}

TUpdateVoiceThread::~TUpdateVoiceThread() { Stop(); }

void TUpdateVoiceThread::Start() {
  // An exception escaping a tick is logged at level 1 with its text.
  m_loop.Start(kTickMs, [this] { Tick(); },
               [this](const char* what) { m_links.Log(1, kSource, std::string("tick failed: ") + what); });
}

void TUpdateVoiceThread::Stop() { m_loop.Stop(); }

std::vector<std::string> TUpdateVoiceThread::EntriesOf(const TConfigInfo& info) {
  std::vector<std::string> out;
  const TVoice_CurrentInfo& current = info.CurrentInfo;
  const std::string plain = TConfigCSList::kPlainFileName;
  if (!current.BROADCAST_VOIC_TYPE.empty())
    appendOnce(out, current.BROADCAST_VOIC_TYPE + ",0=" + TConfigCSList::kSystemListSource);
  if (!info.MusicInfo.MUSIC_PERSONAL_PRE.empty())
    appendOnce(out, plain + ",0=" + current.CENTER_SERVER_DIR + kLeadSoundFolder + info.MusicInfo.MUSIC_PERSONAL_PRE);
  if (!info.MusicInfo.MUSIC_BLESSING_PRE.empty())
    appendOnce(out, plain + ",0=" + current.CENTER_SERVER_DIR + kLeadSoundFolder + info.MusicInfo.MUSIC_BLESSING_PRE);
  addThemes(info.BoYinInfo.BOYIN_MUSIC_LIST, current, out);
  addThemes(info.TimingInfo.TIMING_MUSIC_LIST, current, out);
  return out;
}

void TUpdateVoiceThread::Tick() {
  TConfigCSList& config = *m_links.config;
  TConfigInfo info;
  // Nothing runs until the cache holds a configuration that differs from the one already taken.
  if (!config.GetConfigInfoIfChanged(info)) return;
  const std::vector<std::string> old = config.GetVoiceFileEntries();
  const std::vector<std::string> entries = EntriesOf(info);
  if (m_loop.Stopping()) return;
  const std::string& centerDir = info.CurrentInfo.CENTER_SERVER_DIR;
  // The folder is compared before it is overwritten. The first configuration with a non-empty
  // folder therefore counts as a new folder.
  const bool newSystemListDir = centerDir != m_systemListDir;
  m_systemListDir = centerDir;
  const std::string systemListTail = std::string(",0=") + TConfigCSList::kSystemListSource;
  std::vector<std::string> added;
  for (const std::string& entry : entries) {
    // The entry must be longer than the suffix, so a name stands before ",0=".
    const bool systemList = entry.size() > systemListTail.size() &&
                            entry.compare(entry.size() - systemListTail.size(), systemListTail.size(), systemListTail) == 0;
    // With old = {A} and entries = {A, B}, only B is added. The system-list entry is added even if
    // it was there before, when its folder changed.
    if ((systemList && newSystemListDir) || std::find(old.begin(), old.end(), entry) == old.end()) added.push_back(entry);
  }
  // The list is stored before sending. Entries left unsent by a stop below are therefore already
  // known on later ticks.
  config.SetVoiceFileEntries(entries);
  if (added.empty()) return;

  std::vector<std::string> packets;
  for (const std::string& entry : added) {
    std::string packet = TConfigCSList::VoiceDownloadPacket(entry, info.CurrentInfo.CENTER_SERVER_DIR);
    // Entries whose packet comes back empty are skipped, but the log below still counts them.
    if (!packet.empty()) packets.push_back(std::move(packet));
  }
  std::vector<std::string> sends;
  appendGrouped(packets, kRecordsPerSend, sends);
  for (const std::string& send : sends) {
    // The stop is checked between sends, so a long batch ends early.
    if (m_loop.Stopping()) return;
    if (m_links.sendToVoice) m_links.sendToVoice(send);
  }
  m_links.Log(0, kSource, std::to_string(added.size()) + " voice files to download");
}

}  // namespace quorvan::core
