#pragma once

#include "billinginterface/TPubwinDB.h"
#include "common/TRateLimit.h"
#include "platform/Clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::billing {

// Where an answer goes: the connection that asked, and the tag it asked with.
struct TPubwinClient {
  int connNo = 0;
  std::int64_t handle = 0;
  int port = 0;
  std::string ip;
  std::string tag;
};

// One queued request. The fields are carried as they are rather than joined into a text line,
// so a name holding a comma or a blank reaches the database whole.
struct TPubwinRequest {
  int queueCode = 0;
  std::string name;  // PC name or card number
  std::string ip;
  std::int32_t a = 0;
  std::int32_t b = 0;
  TPubwinClient client;

  // The request text of the log lines: "code,first,second".
  std::string Text() const;
  // The 64-bit moment of a recharge request: A the high and B the low word (unsigned).
  std::int64_t SinceMs() const {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) |
                                     static_cast<std::uint32_t>(b));
  }
};

// The request queue and the database flag, each under its own lock.
class TPubwinCSList {
 public:
  static constexpr std::size_t kMaxQueued = 10000;

  // False (the request dropped) when the queue is full.
  bool Add(TPubwinRequest request);
  // Waits up to waitMs for a request; false when none came.
  bool Take(TPubwinRequest& request, int waitMs);
  std::size_t Count() const;
  bool DbFlag() const;
  void SetDbFlag(bool flag);
  // Wakes every waiting taker (at stop).
  void WakeAll();

 private:
  mutable std::mutex m_queueLock;
  std::condition_variable m_queued;
  std::deque<TPubwinRequest> m_requests;
  mutable std::mutex m_flagLock;
  bool m_dbFlag = false;
};

using TSendFn = std::function<void(const TPubwinClient& to, const std::string& packet)>;
// A pause between answer parts; false when the thread was told to stop (the answer is dropped).
using TPauseFn = std::function<bool(int ms)>;

// Sends a JSON text (UTF-8; GBK on the wire) as numbered pieces of at most 255 bytes, flag 0 on
// all but the last (flag 1), pausing 50 ms before pieces 5, 10, 15... Nothing for an empty text
// or client. False when told to stop part way.
bool WritePieces(std::uint32_t code, const TPubwinClient& to, const std::string& json, const TSendFn& send,
                 const TPauseFn& pause);
// The failure piece of the online-seat answers: number 1, flag 2, no text.
void WriteFailurePiece(std::uint32_t code, const TPubwinClient& to, const TSendFn& send);
// A member reply; productGroup -1 when the lookup could not run.
void WriteMemberReply(std::uint32_t code, const TPubwinClient& to, const std::string& queryName,
                      const std::string& ip, const TMemberData& member, std::int32_t productGroup,
                      const TSendFn& send);

// The JSON builders of the lists and statistics, over one database object.
class TPubwinBuilders {
 public:
  TPubwinBuilders(TPubwinDB& db, TPauseFn pause, const platform::Clock& clock);

  bool BuildRechargeJson(std::int64_t sinceMs, std::string& json);
  bool BuildOnlineMembersJson(std::string& json);
  bool BuildOnlinePcJson(int kind, std::string& json);
  bool BuildStatisticsJson(std::int32_t daySeconds, std::string& json);
  bool BuildOnlineStatsJson(std::int32_t daySeconds, std::string& json);

 private:
  // Picks the deal-record tables; false when a table test failed.
  bool pickTables(const QDate& day, std::string& t1, std::string& t2);
  bool rankings(int kind, const std::string& t1, const std::string& t2, std::int64_t from, std::int64_t to,
                std::string& array);

  TPubwinDB& m_db;
  TPauseFn m_pause;
  const platform::Clock& m_clock;
};

// The four workers and the check thread, each with its own database object. The destructor is
// the stop: it abandons every thread's statement under way (nothing is run again) and joins them.
class TPubwinObject {
 public:
  using LogFn = TPubwinDB::LogFn;

  struct Settings {
    int workerCount = 4;
    int pollMs = 50;
    int checkPauseMs = 3000;
    int piecePauseMs = 50;
    TDbConnectionFactory connections;  // empty: Qt SQL
  };

  TPubwinObject(LogFn log, bool statistics, TSendFn send, int dbFactory, int dbType, const platform::Clock& clock,
                Settings settings);
  TPubwinObject(LogFn log, bool statistics, TSendFn send, int dbFactory, int dbType, const platform::Clock& clock);
  ~TPubwinObject();
  TPubwinObject(const TPubwinObject&) = delete;
  TPubwinObject& operator=(const TPubwinObject&) = delete;

  // Hands the settings to every thread's database object and starts the threads.
  void SetDbInfo(const TDbInfo& info);
  // Queues one request; false when the queue is full.
  bool AddRequest(TPubwinRequest request);
  bool IsDbConnected() const { return m_list.DbFlag(); }
  std::size_t Queued() const { return m_list.Count(); }

 private:
  void workerLoop(int index);
  void checkLoop();
  void handle(TPubwinDB& db, TPubwinBuilders& builders, const TPubwinRequest& request);
  void failureAnswer(const TPubwinRequest& request);
  bool pause(int ms);
  // A thread's database object, known to the stop while it lives.
  class TRegisteredDb;
  void log(int level, const char* source, const std::string& text) const;

  LogFn m_log;
  // The workers' lines, which requests cause: a few counted ones a second for each source.
  std::shared_ptr<common::TCountedLog> m_requestLog;
  LogFn m_workerLog;
  const bool m_statistics;
  TSendFn m_send;
  const int m_dbFactory;
  const int m_dbType;
  const platform::Clock& m_clock;
  const Settings m_settings;
  TDbInfo m_info;

  TPubwinCSList m_list;
  std::atomic<bool> m_stop{false};
  std::mutex m_stopLock;
  std::condition_variable m_stopWake;
  // Guards m_dbs: each thread adds its database object and removes it before it is gone
  // (m_dbsGone tells); the stop abandons those there, and a thread adding one after the stop
  // abandons its own.
  std::mutex m_dbsLock;
  std::condition_variable m_dbsGone;
  std::vector<TPubwinDB*> m_dbs;
  std::vector<std::thread> m_threads;
};

}  // namespace quorvan::billing
