#pragma once

#include "coreservice/Required.h"
#include "common/TRateLimit.h"
#include "coreservice/http/THttpCommand.h"

#include <QDateTime>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvan::platform {
class Clock;
}
namespace quorvan::storage {
class TDMOperate;
}

namespace quorvan::core {

class TBillingLink;
class TCallMusicCSList;
class TConfigCSList;
class THttpCommandTable;
class TMonitorInfoList;
class TRewardList;
class TSeckillList;

// The HTTP commands of the seat client and its pages: runstart, callmusic, the goods, movie and
// song lists, the local music library, the server clock, the seat's state report, the lock-screen
// check, the unlock password and the song upload by POST. Replies are the bodies as they go out:
// ASCII, or GBK where they carry text (the quick music search answers UTF-8).
//
// Threads: every handler runs on an HTTP connection thread, many at once; everything it calls
// locks itself. Lifetime: owned by the main window; the objects in Links outlive it.
class TSeatHttpCommands {
 public:
  using SendFn = std::function<void(const std::string& packet)>;
  using LogFn = std::function<void(int level, std::string_view source, std::string_view text)>;
  static constexpr std::size_t kDefaultMaxUploadBytes = 50u * 1024u * 1024u;
  static constexpr const char* kAuditFolder = "未审核歌曲";
  static constexpr const char* kUploadExtension = ".mp3";
  // mkstemp's template: the end of an upload's part file while it is written.
  static constexpr const char* kPartTemplate = "XXXXXX";

  struct Links {
    Required<TConfigCSList*> config;
    Required<TRewardList*> rewards;
    TSeckillList* seckill = nullptr;  // the flash sale and the task-activity pair; may be null
    Required<TMonitorInfoList*> monitor;
    Required<storage::TDMOperate*> storage;
    Required<TCallMusicCSList*> songs;
    Required<TBillingLink*> billing;
    Required<const platform::Clock*> clock;
    Required<SendFn> sendToConsoles;
    Required<std::function<bool()>> voiceLinked;  // the voice link is up
    Required<LogFn> log;
    std::filesystem::path musicDir;
    std::string musicUrlPrefix;
    int httpPort = 10000;
    bool clientArchive = false;  // the seat client's update archive is present
    std::size_t maxUploadBytes = kDefaultMaxUploadBytes;
  };

  explicit TSeatHttpCommands(Links links);

  // Sets this class's handlers (and the POST handler) in the command table.
  void Register(THttpCommandTable& table);

  std::string RunStart(const THttpCommand& cmd);
  std::string CallMusic(const THttpCommand& cmd);
  std::string GetGoodsList(const THttpCommand& cmd);
  std::string GetMovieList(const THttpCommand& cmd);
  std::string GetMusicList(const THttpCommand& cmd);
  std::string LocalMusicInterFace(const THttpCommand& cmd);
  std::string AddLocalMusicClick(const THttpCommand& cmd);
  std::string GetServerTime(const THttpCommand& cmd);
  std::string SetSelfInfo(const THttpCommand& cmd);
  std::string LockToLogin(const THttpCommand& cmd);
  std::string SetUnlockByPwd(const THttpCommand& cmd);
  std::string PostMp3(const THttpCommand& cmd);
  // Removes the part files of uploads that a kill left in the audit folder; how many went.
  static int RemoveLeftUploads(const std::filesystem::path& musicDir);

  // A date-time as a day count since 30 December 1899 with the time as fraction.
  static double ToDayCount(const QDateTime& time);
  // True when name, upper-cased, is one of the comma-separated items of the list (each trimmed
  // and upper-cased, compared whole).
  static bool IsInHlIpList(std::string_view list, std::string_view name);

 private:
  std::string startupJson(const std::string& callerIp) const;
  bool maySpeakFor(const THttpCommand& cmd, const std::string& pcName, const char* source) const;
  // A line about a refused request, through the counted log.
  void refused(const char* source, const std::string& line) const;
  void sendToConsoles(const std::string& packet) const;
  void log(int level, std::string_view source, std::string_view text) const;

  Links m_links;
  // Lines about refused requests (another seat's name, an unregistered caller, a refused upload),
  // a few a second (a flood carries the count).
  static constexpr int kRefusedLinesPerSecond = 5;
  mutable common::TRateLimit m_refusedLog{std::chrono::seconds(1), kRefusedLinesPerSecond};
  // Held by an upload from its look for the file to its audit entry (connection threads).
  std::mutex m_uploadLock;
};

}  // namespace quorvan::core
