/*
 * Runs two queues of GET requests on workers: tasks are retried and their results handed to the
 * main thread, clicks are sent once and their answers dropped. Callers append under a mutex; each
 * worker cycle takes at most one entry and releases the lock before the network call.
 */
#include "seatclient/TTaskOperateThread.h"

#include "common/CurlTransfer.h"
#include "common/TLog.h"
#include "platform/MainThread.h"
#include "platform/TextCodec.h"
#include "seatclient/THttp.h"

namespace quorvan::seat {

TTaskOperateThread::TTaskOperateThread(platform::MainThread& main, common::TLog* log) : m_main(main), m_log(log) {}

TTaskOperateThread::~TTaskOperateThread() { Terminate(); }

void TTaskOperateThread::Start() {
  m_worker.start(kPollMs, [this] { step(); });
}

void TTaskOperateThread::AddTask(const std::string& url, int taskType) {
  std::lock_guard<std::mutex> lock(m_queueLock);
  m_queue.push_back({url, taskType});
}

void TTaskOperateThread::Terminate() {
  {
    std::lock_guard<std::mutex> lock(m_stopLock);
    m_terminated = true;
  }
  // Set and signalled before the stop request, so a worker in pause wakes at once instead of
  // finishing the wait.
  m_stopWake.notify_all();
  m_worker.requestStop();
  m_worker.join(&m_main);
}

bool TTaskOperateThread::pause(int ms) {
  std::unique_lock<std::mutex> lock(m_stopLock);
  // wait_for with a predicate returns true when m_terminated became true, so pause gives false on
  // termination and true after the full wait.
  return !m_stopWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_terminated; });
}

void TTaskOperateThread::step() {
  Task task;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_queue.empty()) return;
    task = m_queue.front();
    m_queue.pop_front();
  }
  std::string reply;
  bool success = false;
  bool cut = false;
  for (int attempt = 0; attempt < kTries && !success; ++attempt) {
    if (m_worker.stopRequested()) {
      cut = true;
      break;
    }
    reply.clear();
    const int timeout = task.type == kTaskTypeStartup ? kStartupTimeoutMs : kTaskTimeoutMs;
    std::string raw;
    success = THttp::Get(task.url, timeout, raw, m_sourceAddress);
    reply = platform::GbkToUtf8(raw);
    // A startup task also needs the reply to begin with '1': a reply of "0" counts as a failure
    // and is tried again.
    if (success && task.type == kTaskTypeStartup) success = !reply.empty() && reply[0] == '1';
    if (success) break;
    if (common::TransferStopped()) {
      cut = true;
      break;
    }
    if (m_log) {
      m_log->AddLog(1, 1, "TTaskOperateThread.Execute",
                    "提交信息失败，提交类型：" + std::to_string(task.type) + ",返回值：" + reply);
    }
    // The pause follows every failed try, the last included, so a task failing all three reports
    // after three pauses.
    if (!pause(m_retryPauseMs)) {
      cut = true;
      break;
    }
  }
  // What the stop cut is no answer: it is logged as cut and handed to nobody.
  if (cut) {
    if (m_log)
      m_log->AddLog(0, 1, "TTaskOperateThread.Execute", "request abandoned at the stop, type " + std::to_string(task.type));
    return;
  }
  m_main.synchronize([&] {
    if (OnTaskOver) OnTaskOver(task.type, reply, success);
  });
}

TLocalMusicClickOperateThread::TLocalMusicClickOperateThread(std::string urlPrefix) : m_prefix(std::move(urlPrefix)) {}

TLocalMusicClickOperateThread::~TLocalMusicClickOperateThread() { Terminate(nullptr); }

void TLocalMusicClickOperateThread::Start() {
  m_worker.start(kPollMs, [this] { step(); });
}

void TLocalMusicClickOperateThread::AddClick(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_clicks.push_back(text);
}

void TLocalMusicClickOperateThread::Terminate(platform::MainThread* main) {
  m_worker.requestStop();
  m_worker.join(main);
}

void TLocalMusicClickOperateThread::step() {
  std::string click;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_clicks.empty()) return;
    click = m_clicks.front();
    m_clicks.pop_front();
  }
  std::string ignored;
  // The prefix and text are joined as given; the answer and any failure are dropped and nothing is
  // retried.
  THttp::Get(m_prefix + click, kTimeoutMs, ignored);
}

}  // namespace quorvan::seat
