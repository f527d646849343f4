#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quorvan::platform {
class Clock;
class MainThread;
}  // namespace quorvan::platform

namespace quorvan::console {

class THttp;

// The health worker of the seats page: once a minute, while the link to the core is up and the
// core has switched polling on, it asks the core for the seats' health list and hands every item,
// then the end of the poll, to the main thread one at a time and waits for each.
//
// Threads: Start, Stop and the switches on the main thread (the switches from any thread); the
// loop on its own thread; AddPcStatus and EndPcStatus run on the main thread.
class TGetPcStatusThread {
 public:
  static constexpr int kTurnSteps = 10;        // one turn: ten naps
  static constexpr int kNapMs = 100;
  static constexpr std::uint64_t kPollEveryMs = 60000;
  static constexpr int kItemsPerBreath = 50;   // items handed over before a short pause
  static constexpr int kBreathMs = 10;

  // http: its GetPcStatusList only (own connection); clock: its tick count (the system's when null).
  TGetPcStatusThread(platform::MainThread& main, const THttp* http, const platform::Clock* clock = nullptr);
  ~TGetPcStatusThread();
  TGetPcStatusThread(const TGetPcStatusThread&) = delete;
  TGetPcStatusThread& operator=(const TGetPcStatusThread&) = delete;

  // WM_CON_PCSTATUS and WM_CON_PCSTATUSEND: one item's JSON text with the poll number, and the end.
  std::function<void(const std::string& json, int poll)> AddPcStatus;
  std::function<void(int poll)> EndPcStatus;

  void Start();
  // Ends the loop and joins it, serving hand-overs meanwhile.
  void Stop();

  void SetLinkUp(bool up) { m_linkUp = up; }
  void SetPollEnabled(bool on) { m_pollEnabled = on; }
  bool LinkUp() const { return m_linkUp; }
  bool PollEnabled() const { return m_pollEnabled; }
  // Tests shorten the minute between polls.
  void SetPollEveryMs(std::uint64_t ms) { m_pollEveryMs = ms; }
  int PollNumber() const { return m_pollNumber; }
  int Polls() const { return m_polls; }  // requests made, answered or not

  // Whether a poll is due: the tick advanced more than the interval since the last poll, or
  // wrapped below it and is itself past the interval.
  static bool PollDue(std::uint64_t now, std::uint64_t last, std::uint64_t every);

 private:
  void execute();
  void pollOnce();
  bool nap();  // false once stopping

  platform::MainThread& m_main;
  const THttp* m_http;
  std::unique_ptr<const platform::Clock> m_ownClock;
  const platform::Clock* m_clock;
  std::thread m_thread;
  // Guards m_stop (set by Stop on the main thread) and m_running (cleared by the worker as it
  // ends); m_wake wakes the worker's naps at a stop.
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_stop = false;
  bool m_running = false;
  std::atomic<bool> m_linkUp{false};
  std::atomic<bool> m_pollEnabled{false};
  std::atomic<std::uint64_t> m_pollEveryMs{kPollEveryMs};
  std::uint64_t m_lastPoll = 0;  // worker thread only
  std::atomic<int> m_pollNumber{0};
  std::atomic<int> m_polls{0};
};

}  // namespace quorvan::console
