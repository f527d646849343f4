#pragma once

#include "coreservice/config/TChangeTimes.h"
#include "coreservice/config/TConfigInfo.h"
#include "coreservice/config/TNetBarInfo.h"

#include <QDateTime>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::platform {
class Clock;
}

namespace quorvan::core {

// The activities that hold the speakers (the activity-busy flag) while they run.
enum class TActivityHolder : std::uint8_t { Draw = 1, FlashSale = 2 };

// The core service's one shared store of what comes from the web service or must be seen by
// several workers at once: the cafe's configuration, the web link and cafe account, the change
// stamps, the voice files the voice program must hold, the goods and movie lists, the four
// volumes, the kept clock, the web server's time, the web-address generation and the
// activity-busy flag.
//
// Threads: created once by the main window before every worker and freed after them; any
// thread calls any method. Each value group has its own lock, every method takes exactly one
// lock at a time, copies in or out, and calls nothing else while holding it.
class TConfigCSList {
 public:
  static constexpr const char* kDefaultVoiceEntry = "xiaoyan,0=systemlist";
  static constexpr const char* kSystemListSource = "systemlist";
  static constexpr const char* kPlainFileName = "\xE6\x97\xA0";  // 无: a file of no speech voice
  static constexpr const char* kEmptyListJson = "[]";
  static constexpr std::int32_t kMaxWebUrlGeneration = 999999;
  // Bytes of the volume word, lowest first: call, broadcast, background, music.
  static constexpr std::uint8_t kDefaultVolumes[4] = {80, 80, 50, 60};

  // Sets every default; the kept clock and web time start at the clock's local time and tick.
  explicit TConfigCSList(const platform::Clock& clock);
  TConfigCSList(const TConfigCSList&) = delete;
  TConfigCSList& operator=(const TConfigCSList&) = delete;

  // Configuration.
  void SetDefaults();
  // Parses the configuration document; true when the text was new and applied. An empty text
  // or the text applied last gives false. A document that fails (not a JSON object, no SPEECH
  // or SYSTEM, BROADCAST without CALL_TYPETEXT_LIST) gives false and changes nothing, so the
  // same text is tried again at its next arrival.
  bool ParseConfig(std::string_view text);
  TConfigInfo GetConfigInfo() const;
  // True once a configuration document from the web service was applied.
  bool HasConfig() const;
  // When VoiceFilesChanged is set: copies the record, clears the flag, true.
  bool GetConfigInfoIfChanged(TConfigInfo& info);
  // When TimingChanged is set: TIMING_MUSIC_LIST, clears the flag, true.
  bool GetTimingListIfChanged(std::string& text);

  // Web link and cafe account.
  TNetBarInfo GetNetBarInfo() const;
  void SetNetBarInfo(const TNetBarInfo& info);
  bool GetIsWebLink() const;
  void SetIsWebLink(bool value);

  // Change stamps of getConfigTime, as one block.
  TChangeTimes GetChangeTimes() const;
  void SetChangeTimes(const TChangeTimes& times);

  // Voice files the voice program must hold: entries "name,editflag=source". The comma text
  // quotes entries as a string list's comma text does; false when the list is empty.
  bool GetVoiceFileList(std::string& commaText) const;
  void SetVoiceFileList(std::string_view commaText);
  std::vector<std::string> GetVoiceFileEntries() const;
  void SetVoiceFileEntries(std::vector<std::string> entries);

  // Goods and movie lists (JSON texts). A load reads the file (GBK, one line) and replaces the
  // text only when the file exists and holds text.
  std::string GetGoodsListJson() const;
  void SetGoodsListJson(std::string text);
  void LoadGoodsListFile(const std::filesystem::path& file);
  std::string GetMovieListJson() const;
  void SetMovieListJson(std::string text);
  void LoadMovieListFile(const std::filesystem::path& file);

  // Busy while any activity holds it. Each activity takes and releases its own hold, so the end
  // of one does not free the speakers while another still counts down.
  bool GetActivityBusy() const;
  void SetActivityBusy(TActivityHolder holder, bool held);

  // The kept clock: the service's own "now". An unset (null) clock takes the local time.
  QDateTime GetNowTime();
  void SetNowTime(const QDateTime& value);

  // The four volume bytes as one word (call in the lowest byte, then broadcast, background, music).
  std::int32_t GetVolumes() const;
  void SetVolumes(std::int32_t value);
  static std::int32_t PackVolumes(std::uint8_t call, std::uint8_t broadcast, std::uint8_t background,
                                  std::uint8_t music);
  static std::uint8_t CallVolumeOf(std::int32_t volumes) { return static_cast<std::uint8_t>(volumes & 0xFF); }

  // The web server's time and the tick count (milliseconds, 32 bits) at which it was taken.
  void GetWebTime(QDateTime& time, std::uint32_t& tick) const;
  void SetWebTime(std::uint32_t tick, const QDateTime& time);

  // Web-address generation 1..999,999 and the web-address-changed flag.
  std::int32_t GetWebUrlGeneration() const;
  std::int32_t NextWebUrlGeneration();
  // Returns the flag and clears it.
  bool GetWebUrlIsChg();
  void SetWebUrlIsChg(bool value);

  // Packets for a console that just connected: one MSG_CON_VOLUMES, then one
  // MSG_CON_BROADCAST_LIST per broadcast theme, rowsPerText packets joined per entry. False
  // (and an empty list) when the theme list is not a JSON array.
  bool GetConsolePackets(std::vector<std::string>& list, int rowsPerText) const;
  // One MSG_VOI_DOWNLOAD record per voice file entry, perText joined per entry; false when the
  // voice file list is empty.
  bool GetVoiceDownloadPackets(std::vector<std::string>& list, int perText) const;
  // The MSG_VOI_DOWNLOAD packet of one entry; empty when the entry has no "," and "=".
  static std::string VoiceDownloadPacket(const std::string& entry, const std::string& centerDir);

  // Comma text of a string list: items with blanks, commas or quotes are quoted.
  static std::string ToCommaText(const std::vector<std::string>& items);
  static std::vector<std::string> FromCommaText(std::string_view text);

 private:
  static std::string loadListFile(const std::filesystem::path& file);

  const platform::Clock& m_clock;

  mutable std::mutex m_voiceFilesLock;  // guards m_voiceFiles; the voice file sync writes, link handlers read
  std::vector<std::string> m_voiceFiles;

  mutable std::mutex m_webLinkLock;  // guards m_isWebLink and m_netBar; the web log-in writes, workers read
  bool m_isWebLink = false;
  TNetBarInfo m_netBar;

  mutable std::mutex m_configLock;  // guards m_config and m_lastText; ParseConfig writes, everyone reads
  TConfigInfo m_config;
  std::string m_lastText;

  mutable std::mutex m_nowLock;  // guards m_now; the clock worker writes, workers read
  QDateTime m_now;

  mutable std::mutex m_webTimeLock;  // guards m_webTime and m_webTick; the web-time worker writes, getservertime reads
  QDateTime m_webTime;
  std::uint32_t m_webTick = 0;

  mutable std::mutex m_webUrlLock;  // guards m_webUrlGeneration and m_webUrlIsChg; the web link worker writes, seats' notifier reads
  std::int32_t m_webUrlGeneration = 1;
  bool m_webUrlIsChg = false;

  mutable std::mutex m_activityLock;  // guards m_activityHolders; draw and flash-sale workers write, announcers read
  std::uint8_t m_activityHolders = 0;  // TActivityHolder bits

  mutable std::mutex m_movieLock;  // guards m_movieList; the page-list worker writes, getmovielist reads
  std::string m_movieList = kEmptyListJson;

  mutable std::mutex m_goodsLock;  // guards m_goodsList; the page-list worker writes, getgoodslist reads
  std::string m_goodsList = kEmptyListJson;

  mutable std::mutex m_volumesLock;  // guards m_volumes; the window and console channel write, voice builders read
  std::int32_t m_volumes;

  mutable std::mutex m_changeTimesLock;  // guards m_changeTimes; the config-time worker writes, every mirror reads
  TChangeTimes m_changeTimes;
};

}  // namespace quorvan::core
