#pragma once

#include "coreservice/Required.h"
#include "coreservice/activities/TActivityVoice.h"
#include "coreservice/activities/TGetJosnListThread.h"
#include "coreservice/activities/TRewardList.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvan::platform {
class Clock;
}
namespace quorvan::storage {
class TDMOperate;
}

namespace quorvan::core {

class TConfigCSList;

// Runs the online prize draw: fetches the tasks from the web service, steps the draw list once
// a second and carries out each step (storage, the billing pool, voice, seats, consoles, the
// result report), marks silent seats offline, and posts the reports.
//
// Threads: Start() runs three of its own (operate, on-line, post); the passes are public so
// that tests drive them under a set clock. Lifetime: owned by the main window.
class TRewardObject {
 public:
  struct Links {
    Required<TConfigCSList*> config;
    Required<TRewardList*> rewards;
    storage::TDMOperate* storage = nullptr;  // may be null: the draw runs from memory
    Required<const platform::Clock*> clock;
    // The web actions; false when the request failed.
    Required<std::function<bool(std::string& reply)>> getTaskList;
    Required<std::function<bool(const std::string& body)>> updateTaskStatus;
    Required<std::function<bool(std::string& reply)>> getLwVoiceList;
    Required<std::function<void(const std::string& packet)>> sendToConsoles;
    Required<std::function<void(const std::string& packet)>> sendToBilling;
    Required<std::function<void(const std::string& packet)>> sendToVoice;
    Required<std::function<void(const std::string& ip, const std::string& packet)>> sendToSeat;
    // Both the billing link and its database are up.
    Required<std::function<bool()>> billingReady;
    Required<std::function<void(int level, std::string_view source, std::string_view text)>> log;
    // The page lists and pictures, run on the lucky-wheel thread (may be null).
    std::shared_ptr<TGetJosnListThread> pages = nullptr;
  };

  static constexpr int kCollectTurns = 2000;
  static constexpr int kOfflineAfterSeconds = TRewardList::kOfflineAfterSeconds;

  explicit TRewardObject(Links links);
  ~TRewardObject();
  TRewardObject(const TRewardObject&) = delete;
  TRewardObject& operator=(const TRewardObject&) = delete;

  void Start();
  void Stop();

  // Restores an unfinished draw from storage (once, before the first pass).
  void Restore();
  // One pass of the operate thread: task fetch, then one step of the draw.
  void OperatePass();
  // Marks seats silent for more than 180 s offline.
  void OnlineCheck();
  // Takes one queued report and tries it up to three times; false when none was queued.
  bool PostOnce();
  // Tells the seats when the web address changed.
  void WebUrlPass();
  // The page-list thread's lucky-wheel steps: wins spoken (lw_voice), the seats' wheel
  // refreshed (lw_time).
  void LuckyWheelPass();

  // Test knob: the pause between collection turns (every tenth turn) and between post retries.
  void SetPauses(int collectMs, int retryMs) {
    m_collectPauseMs = collectMs;
    m_retryPauseMs = retryMs;
  }

  // Splits a comma text: items end at a comma or blank; a double-quoted item is taken whole,
  // a doubled quote inside it standing for one.
  static std::vector<std::string> SplitCommaText(std::string_view text);

 private:
  void fetchTasks();
  bool dropFinished(std::string& text);
  void act(DrawStage stage, const TReward_Task& task, const std::string& text, DrawEvent event);
  void collectSignups(const TReward_Task& task);
  void toSeats(const std::string& packet);
  void toConsoles(const std::string& packet);
  void finish(const TReward_Task& task, DrawEvent event);
  bool sleepMs(int ms);  // false when told to stop
  void log(int level, std::string_view text);

  Links m_links;
  TActivityVoice m_voice;
  int m_collectPauseMs = 100;
  int m_retryPauseMs = 5000;

  // Operate-thread state between passes.
  std::int32_t m_acceptedTaskTime = 0;
  std::int64_t m_failedAtMs = -1;
  std::string m_loadedText;
  std::string m_musicId;
  std::int64_t m_lastOnlineCheckMs = -1;

  // Page-list thread state.
  std::int32_t m_acceptedLwVoice = 0;
  std::int32_t m_acceptedLwTime = 0;
  std::int64_t m_lwVoiceFailedAtMs = -1;

  std::mutex m_stopLock;  // guards m_stop; Stop() writes, the threads read
  std::condition_variable m_wake;
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};

}  // namespace quorvan::core
