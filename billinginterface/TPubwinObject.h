#pragma once

#include "billinginterface/TPubwinCSList.h"
#include "billinginterface/TPubwinDB.h"
#include "billinginterface/TPubwinRequest.h"
#include "common/TRateLimit.h"
#include "platform/Clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::billing {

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
    // The program's budget for the lines requests cause (nullptr: none); outlives the object.
    common::TLineBudget* lineBudget = nullptr;
  };

  TPubwinObject(LogFn log, bool statistics, TSendFn send, int dbFactory, int dbType, const platform::Clock& clock,
                Settings settings);
  TPubwinObject(LogFn log, bool statistics, TSendFn send, int dbFactory, int dbType, const platform::Clock& clock);
  ~TPubwinObject();
  TPubwinObject(const TPubwinObject&) = delete;
  TPubwinObject& operator=(const TPubwinObject&) = delete;

  // Hands the settings to every thread's database object and starts the threads.
  void SetDbInfo(const TDbInfo& info);
  // Queues one request (see TPubwinCSList for holding a connection's reading).
  TPubwinCSList::Added AddRequest(TPubwinRequest request);
  // A connection closed: drops what it still had waiting; returns how many.
  std::size_t DropConnection(std::int64_t handle) { return m_list.DropConnection(handle); }
  bool IsDbConnected() const { return m_list.DbFlag(); }
  std::size_t Queued() const { return m_list.Count(); }

  // Called on a worker when a connection whose reading was held may be read again. Assigned
  // before SetDbInfo.
  std::function<void(std::int64_t handle)> OnRoomFor;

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
