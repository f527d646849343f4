/*
 * Carries out audit decisions on a worker thread. AddTask queues (singer, song, flag) under the
 * lock and wakes the loop. execute takes one task at a time, sends a GET to the core's audit URL,
 * and hands the outcome to the main thread through synchronize, where Report runs. Stop clears the
 * queue and keeps serving main-thread hand-overs until the loop clears m_running, and only then
 * joins.
 */
#include "console/songs/TMusicPostThread.h"

#include "console/JsonFields.h"
#include "console/THttp.h"
#include "platform/Json.h"
#include "platform/MainThread.h"

#include <chrono>

namespace quorvan::console {

TMusicPostThread::TMusicPostThread(platform::MainThread& main, std::string baseUrl)
    : m_main(main), m_baseUrl(std::move(baseUrl)) {}

TMusicPostThread::~TMusicPostThread() { Stop(); }

void TMusicPostThread::Start() {
  // A second Start while the thread is still joinable does nothing.
  if (m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stop = false;
    m_running = true;
  }
  m_thread = std::thread([this] { execute(); });
}

void TMusicPostThread::Stop() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stop = true;
    m_tasks.clear();
  }
  m_wake.notify_all();
  // The worker may be waiting in a hand-over to this thread: keep serving until it has ended.
  m_main.serveUntil([this] {
    std::lock_guard<std::mutex> lock(m_lock);
    return !m_running;
  });
  m_thread.join();
}

void TMusicPostThread::AddTask(const std::string& singer, const std::string& song, int flag) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_tasks.push_back({singer, song, flag});
  }
  m_wake.notify_all();
}

bool TMusicPostThread::TakeTask(std::string& singer, std::string& song, int& flag) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_tasks.empty()) return false;
  singer = m_tasks.front().singer;
  song = m_tasks.front().song;
  flag = m_tasks.front().flag;
  m_tasks.pop_front();
  return true;
}

int TMusicPostThread::Pending() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return static_cast<int>(m_tasks.size());
}

std::string TMusicPostThread::AuditUrl(const std::string& baseUrl, const std::string& singer, const std::string& song,
                                       int flag) {
  return baseUrl + "/Console/ConsoleAuditMusic" + THttp::Quoted(singer) + THttp::Quoted(song) + "/" +
         std::to_string(flag);
}

std::string TMusicPostThread::ResultJson(const std::string& singer, const std::string& song, int flag) {
  platform::JsonObjectWriter json;
  json.add("s", singer).add("m", song).add("t", flag);
  return json.str();
}

void TMusicPostThread::execute() {
  while (true) {
    {
      std::unique_lock<std::mutex> lock(m_lock);
      // Wakes on a new task or on Stop, and otherwise after kPollMs. m_stop is checked before any
      // take, so nothing is started once Stop has been set.
      m_wake.wait_for(lock, std::chrono::milliseconds(kPollMs), [this] { return m_stop || !m_tasks.empty(); });
      if (m_stop) break;
    }
    std::string singer;
    std::string song;
    int flag = 0;
    // Reached with an empty queue after a wait that timed out; the loop simply waits again.
    if (!TakeTask(singer, song, flag)) continue;
    bool ok = false;
    try {
      std::string reply;
      Json::Value root;
      ok = THttp::Get(AuditUrl(m_baseUrl, singer, song, flag), kReadTimeoutMs, reply) &&
           platform::JsonRead(reply, root) && root.isObject() && JsonInt(root["status"]) == 1;
    } catch (...) {
      ok = false;
    }
    const std::string json = ResultJson(singer, song, flag);
    // json is captured by reference, which relies on synchronize returning only after the callback
    // has run. Exceptions from Report are swallowed so that they do not end the loop.
    m_main.synchronize([this, &json, ok] {
      try {
        if (Report) Report(json, ok);
      } catch (...) {
      }
    });
  }
  // Cleared under the lock as the last step; this is the condition Stop's serveUntil waits for
  // before joining.
  std::lock_guard<std::mutex> lock(m_lock);
  m_running = false;
}

}  // namespace quorvan::console
