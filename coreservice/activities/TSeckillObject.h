#pragma once

#include "coreservice/Required.h"
#include "coreservice/activities/TActiveSpeechSchedule.h"
#include "coreservice/activities/TActivityVoice.h"
#include "coreservice/activities/TGuessOutThread.h"
#include "coreservice/activities/TSeckillList.h"
#include "coreservice/web/TTickThread.h"
#include "coreservice/web/TWebLinks.h"

#include <QDateTime>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorvan::core {

// Runs the flash sales and what rides on the activity settings: fetches activityConfig when the
// activity stamp moves, keeps activelist.js and TSeckillList current, counts the sale down with
// speech, music and seat notices, buys automatic sales, reports finished sales (seckillRecord,
// kept in storage until accepted), passes the task-activity start and the quiz title on, and
// runs the quiz notices and the spoken activity schedule.
//
// Threads: Start() runs four workers (operate, submit, quiz, schedule); the passes are public so
// that tests drive them under a set clock. Lifetime: owned by the main window.
class TSeckillObject {
 public:
  struct Links {
    Required<TConfigCSList*> config;
    Required<TSeckillList*> seckill;
    Required<TRewardList*> rewards;          // the seat registry
    storage::TDMOperate* storage = nullptr;  // may be null: reports are kept in memory only
    Required<const platform::Clock*> clock;
    std::filesystem::path dataFolder;        // activelist.js lives here
    // The web actions; false when the request failed.
    Required<std::function<bool(std::string& reply)>> activityConfig;
    Required<std::function<bool(const std::string& body, std::string& reply)>> seckillRecord;
    Required<std::function<bool(const std::string& body, std::string& reply)>> autoSeckill;
    Required<std::function<void(const std::string& packet)>> sendToVoice;
    Required<std::function<void(const std::string& ip, const std::string& packet)>> sendToSeat;
    Required<std::function<void(const std::string& subDir, const std::string& url)>> addDownload;
    Required<std::function<void(int level, std::string_view source, std::string_view text)>> log;
    // The quiz worker's surroundings (its web client, configuration and seat sends).
    TWebLinks quiz;
  };

  static constexpr int kTickMs = 1000;
  static constexpr std::int64_t kCheckMs = 10'000;   // task start and configuration, of the kept clock
  static constexpr std::int64_t kRetryMs = 5'000;    // a failed activityConfig
  static constexpr int kAutoAttempts = 3;
  static constexpr const char* kActiveListName = "activelist.js";

  explicit TSeckillObject(Links links);
  ~TSeckillObject();
  TSeckillObject(const TSeckillObject&) = delete;
  TSeckillObject& operator=(const TSeckillObject&) = delete;

  void Start();
  void Stop();

  // The operate worker: once at its start (activelist.js read back), then a pass a second.
  void LoadActiveList();
  void OperatePass();
  // The submit worker: once at its start (stored ids queued), then one report a second.
  void LoadSubmitQueue();
  bool SubmitOnce();
  // The schedule worker's pass: decides and queues the activity announcements.
  void SchedulePass();

  TGuessOutThread& quiz() { return *m_quiz; }

 private:
  void fetch(std::int64_t keptMs);
  void stepSale(std::uint32_t tick);
  void noticeSale(const TSeckillTaskInfo& sale);
  bool buy(std::int32_t id);
  void finishSale(const TSeckillTaskInfo& sale);
  void toOnlineSeats(const std::string& packet);
  void timedNotice(std::int32_t start, std::int32_t time);
  void holdSpeakers(std::int32_t saleId);
  void log(int level, std::string_view text);

  Links m_links;
  TActivityVoice m_voice;
  std::unique_ptr<TGuessOutThread> m_quiz;
  TTickThread m_operate;
  TTickThread m_submit;
  TTickThread m_schedule;

  // Operate-worker state between passes.
  std::string m_base;             // the last reply text taken (the comparison base)
  std::int32_t m_accepted = 0;    // the last accepted activity stamp
  std::int64_t m_failedAtMs = -1; // kept clock of the last failed fetch
  QDateTime m_lastTaskCheck;
  QDateTime m_lastConfigRead;
  std::int32_t m_seckillStart = 0;
  std::int32_t m_windowStart = 0;
  std::int32_t m_broStart = 0;
  std::int32_t m_noticedId = 0;
  std::int32_t m_speakersFor = 0;  // the sale that holds the activity-busy flag; 0 none
  std::string m_lastQuizTitle;

  // Schedule-worker state.
  TActiveSpeechSchedule m_speech;
};

}  // namespace quorvan::core
