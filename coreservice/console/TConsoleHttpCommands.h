#pragma once

#include "common/TRateLimit.h"
#include "coreservice/Required.h"
#include "coreservice/http/THttpCommand.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quorvan::platform {
class Clock;
}
namespace quorvan::storage {
class TDMOperate;
}

namespace quorvan::core {

class TCallHelpObject;
class TCallMusicCSList;
class TConfigCSList;
class TConsoleWebApi;
class THttpCommandTable;
class TMonitorInfoList;
class TVoiceChgObject;
class TVoiceLink;

// The state of the current prize draw as getrewardinfo answers it.
struct TRewardInfoReply {
  std::int32_t signupCount = 0;
  std::int32_t secondsLeft = 0;
  std::int32_t billDate = 0;
  std::string rewardJson;
  std::string lastRewardJson;
};

// The HTTP commands of the staff console and of the configuration tool: calls and goods orders,
// songs and the song audit, spoken calls and custom broadcasts, seat control and status, operator
// log-in (through the web service, or offline against the stored operators), sales, the shift
// hand-over, the back office, the draw desk, the console update and the two local control
// commands. Replies are the bodies as they go out: ASCII, or GBK where they carry text.
//
// Threads: every handler runs on an HTTP connection thread, many at once; everything it calls
// locks itself, queues a packet or makes one request of its own. Lifetime: owned by the main
// window; the objects in Links outlive it.
class TConsoleHttpCommands {
 public:
  using LogFn = std::function<void(int level, std::string_view source, std::string_view text)>;
  using SendFn = std::function<void(const std::string& packet)>;
  static constexpr const char* kAuditFolder = "未审核歌曲";
  static constexpr const char* kUploadFolder = "网友上传";
  static constexpr const char* kSystemRequester = "系统点播";
  static constexpr const char* kNoDrawRewardJson = R"({"data":null,"RewardOverList":[],"RewardOverListNew":[]})";
  static constexpr const char* kNoDrawLastRewardJson = "{}";

  struct Links {
    Required<TConfigCSList*> config;
    Required<TCallHelpObject*> calls;
    Required<TCallMusicCSList*> songs;
    Required<TMonitorInfoList*> monitor;
    Required<storage::TDMOperate*> storage;
    Required<TVoiceLink*> voice;
    Required<TVoiceChgObject*> voiceChg;
    TConsoleWebApi* web = nullptr;  // null: the web commands answer "-1"
    Required<const platform::Clock*> clock;
    Required<SendFn> sendToConsoles;
    // One datagram to a seat's address at its port, without and with the acknowledgement wait.
    Required<std::function<bool(const std::string& ip, const std::string& packet)>> sendToSeat;
    Required<std::function<bool(const std::string& ip, const std::string& packet)>> sendToSeatWaitAck;
    Required<std::function<bool()>> voiceLinked;
    // Pinyin initials of a text (null: printable ASCII kept, everything else dropped).
    std::function<std::string(const std::string& text)> pyInitials = nullptr;
    // The draw desk (null: no draw is current).
    std::function<bool(TRewardInfoReply& info)> rewardInfo = nullptr;
    std::function<bool()> rewardBegin = nullptr;
    std::function<bool()> rewardEnd = nullptr;
    Required<std::function<void()>> checkUpdateNow;  // the web synchronisation's version check
    Required<LogFn> log;
    std::filesystem::path musicDir{};
    int httpPort = 10000;
    bool consoleArchive = false;  // the console's update archive is present
  };

  explicit TConsoleHttpCommands(Links links);

  // Sets this class's handlers in the command table.
  void Register(THttpCommandTable& table);

  // Calls, songs, voice and seats.
  std::string GetCallInfoByCardId(const THttpCommand& cmd);
  std::string ReturnCallInfo(const THttpCommand& cmd);
  std::string ReturnGoodsOrder(const THttpCommand& cmd);
  std::string ConsoleCallMusic(const THttpCommand& cmd);
  std::string ConsoleAuditMusic(const THttpCommand& cmd);
  std::string ConsoleCallHelp(const THttpCommand& cmd);
  std::string ControlCustomCall(const THttpCommand& cmd);
  std::string ClientControl(const THttpCommand& cmd);
  std::string GetPcStatusList(const THttpCommand& cmd);
  // Log-in, sales, draws and tools.
  std::string CheckLogin(const THttpCommand& cmd);
  std::string LocalLogin(const THttpCommand& cmd);
  std::string RefreshGoods(const THttpCommand& cmd);
  std::string GetApplicationData(const THttpCommand& cmd);
  std::string SetOneSellOfJson(const THttpCommand& cmd);
  std::string SelectSell(const THttpCommand& cmd);
  std::string GetSell(const THttpCommand& cmd);
  std::string GetBackLogin(const THttpCommand& cmd);
  std::string GetRewardInfo(const THttpCommand& cmd);
  std::string SetRewardBegin(const THttpCommand& cmd);
  std::string SetRewardEnd(const THttpCommand& cmd);
  std::string GetRewardOverInfo(const THttpCommand& cmd);
  std::string GetUpdateInfo(const THttpCommand& cmd);
  std::string StartCheckMusic(const THttpCommand& cmd);
  std::string StartCheckUpdate(const THttpCommand& cmd);

  // printable ASCII kept, everything else dropped: the initials of texts without Chinese.
  static std::string AsciiInitials(const std::string& text);

 private:
  std::string replyToSeat(const THttpCommand& cmd, std::int32_t callType, std::uint32_t code);
  std::string initials(const std::string& text) const;
  void sendToConsoles(const std::string& packet) const;
  bool voiceLinked() const;
  void log(int level, std::string_view source, std::string_view text) const;
  // Logs a web action that failed, with the reason, and answers the command as failed.
  std::string webFailed(std::string_view source, std::string_view action) const;

  Links m_links;
  // Lines about refused requests, a few a second (a flood carries the count).
  static constexpr int kRefusedLinesPerSecond = 5;
  mutable common::TRateLimit m_refusedLog{std::chrono::seconds(1), kRefusedLinesPerSecond};
};

}  // namespace quorvan::core
