/*
 * Runs a worker thread that wakes about once a second. When the link and polling switches are on
 * and the interval has passed, it fetches the seat health list over HTTP, hands each item to the
 * main thread through synchronize, then signals the poll's end. Start and Stop share m_stop and
 * m_running under m_lock. Stop keeps serving main-thread hand-overs until the worker clears
 * m_running, so the join that follows does not wait on a blocked hand-over.
 */
#include "console/seats/TGetPcStatusThread.h"

#include "console/THttp.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/MainThread.h"

#include <chrono>
#include <exception>
#include <vector>

namespace quorvan::console {

TGetPcStatusThread::TGetPcStatusThread(platform::MainThread& main, const THttp* http, const platform::Clock* clock)
    : m_main(main), m_http(http) {
  if (!clock) {
    m_ownClock = std::make_unique<platform::SystemClock>();
    clock = m_ownClock.get();
  }
  m_clock = clock;
}

TGetPcStatusThread::~TGetPcStatusThread() { Stop(); }

void TGetPcStatusThread::Start() {
  if (m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stop = false;
    m_running = true;
  }
  m_thread = std::thread([this] { execute(); });
}

void TGetPcStatusThread::Stop() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stop = true;
  }
  m_wake.notify_all();
  // The worker may wait in a hand-over to this thread: keep serving until it has ended.
  m_main.serveUntil([this] {
    std::lock_guard<std::mutex> lock(m_lock);
    return !m_running;
  });
  m_thread.join();
}

bool TGetPcStatusThread::PollDue(std::uint64_t now, std::uint64_t last, std::uint64_t every) {
  // This means a difference of at least every: with every 60000 and last 1000, now 61000 is due
  // and 60999 is not. After a wrap, with now below last, a poll is due once now itself reaches
  // every.
  if (now >= last) return now - last > every - 1;
  return now > every - 1;
}

bool TGetPcStatusThread::nap() {
  std::unique_lock<std::mutex> lock(m_lock);
  return !m_wake.wait_for(lock, std::chrono::milliseconds(kNapMs), [this] { return m_stop; });
}

void TGetPcStatusThread::execute() {
  for (;;) {
    bool going = true;
    // One turn is ten 100 ms naps, about a second, and each nap ends early at a stop.
    for (int i = 0; going && i < kTurnSteps; ++i) going = nap();
    if (!going) break;
    try {
      if (m_linkUp && m_pollEnabled) pollOnce();
    } catch (const std::exception&) {
      // A failed turn waits for the next one.
    }
  }
  std::lock_guard<std::mutex> lock(m_lock);
  m_running = false;
}

void TGetPcStatusThread::pollOnce() {
  const std::uint64_t now = m_clock->tickMs();
  if (!PollDue(now, m_lastPoll, m_pollEveryMs)) return;
  m_lastPoll = now;
  ++m_polls;
  std::string info;
  if (!m_http || !m_http->GetPcStatusList(info)) return;
  Json::Value array;
  if (!platform::JsonRead(info, array) || !array.isArray()) return;
  // The poll number is taken only for a parsed array; both callbacks carry it so the list can drop
  // rows this poll did not deliver.
  const int poll = ++m_pollNumber;
  // The texts live here while the main thread reads them.
  std::vector<std::string> items;
  items.reserve(array.size());
  for (const Json::Value& item : array) items.push_back(platform::JsonWrite(item));
  int handed = 0;
  for (const std::string& text : items) {
    // The texts are passed by reference, which holds because items outlives each synchronous call.
    if (!m_main.synchronize([this, &text, poll] {
          if (AddPcStatus) AddPcStatus(text, poll);
        }))
      return;
    if (++handed % kItemsPerBreath == 0) {
      std::unique_lock<std::mutex> lock(m_lock);
      // Every 50 items the worker pauses 10 ms, leaving early when stopping.
      if (m_wake.wait_for(lock, std::chrono::milliseconds(kBreathMs), [this] { return m_stop; })) return;
    }
  }
  m_main.synchronize([this, poll] {
    if (EndPcStatus) EndPcStatus(poll);
  });
}

}  // namespace quorvan::console
