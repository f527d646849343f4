#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::storage {

class TSqliteConnection;

// One member's quest time still to be posted.
struct TQuestRecord {
  std::string userId;
  std::string questId;
  std::string ip;
  std::int32_t questTime = 0;  // seconds still to post
  std::int32_t time = 0;       // time of the last report
};

// What a bounded AddQuestTime did with a report.
struct TQuestAdded {
  enum class Outcome { Stored, GaveWay, Refused };
  Outcome outcome = Outcome::Stored;
  TQuestRecord gaveWay;  // the row that made room (GaveWay)
};

// The activities' state in Cashier.db: pending flash sales (Tb_Seckill), luck points from
// top-ups (Tb_GoodLuck_GetAmount, scan time in Tb_GoodLuck_Amount), game-quest time (Tb_Quest)
// and goods orders (Tb_GoodsDng). Text columns hold GBK; arguments and outputs are UTF-8. Any
// thread may call; each operation holds the cashier connection's lock for its database work.
// Lives inside TDMOperate.
class TDMActivityStore {
 public:
  explicit TDMActivityStore(TSqliteConnection& cashier);

  // Set when the program shuts down: GetQuestList stops early.
  void SetShuttingDown(bool shuttingDown) { m_shuttingDown = shuttingDown; }

  bool AddSeckill(std::int32_t taskId, std::int32_t billDate, std::int32_t prizeCount, std::int32_t winCount,
                  const std::string& info);
  bool DeleteSeckill(std::int32_t taskId);
  // Appends every pending task id; true also when there is none.
  bool GetSeckillList(std::vector<std::string>& list);

  // One transaction: stores the points when above 0 and moves the scan time forward (never back).
  bool AddGoodLuckGetAmount(const std::string& memberId, const std::string& certificate, std::int32_t points,
                            double amount, std::int64_t time);
  // The stored scan time; 0 when none is stored or it is not a number.
  bool GetGoodLuckAmountTime(std::int64_t& time);
  // The member's rows with a time at or after since as a JSON array ("[]" when none) and their
  // point total. latestTime, when given, receives the latest time among the rows (unchanged
  // when there is none), so that the poster can delete exactly what it posted.
  bool GetGoodLuckGetAmountJson(const std::string& memberId, const std::string& certificate, std::int64_t since,
                                std::int32_t& totalPoints, std::string& json, std::int64_t* latestTime = nullptr);
  // Every row of the member.
  bool DeleteGoodLuckGetAmount(const std::string& memberId);
  // The member's rows with since <= time <= until: the rows of one posted answer.
  bool DeleteGoodLuckGetAmount(const std::string& memberId, std::int64_t since, std::int64_t until);

  // One transaction: adds the seconds to the member's quest row, or makes the row.
  bool AddQuestTime(const std::string& userId, const std::string& questId, const std::string& ip,
                    std::int32_t seconds, std::int32_t reportTime);
  // The same within a bound of maxRows rows: a stored row always takes the report. A new member
  // and quest in a full table takes the place of the row whose last report is oldest when that
  // came more than giveWayAfterSeconds before reportTime (GaveWay, with that row); otherwise it is
  // refused (Refused) and nothing changes. One row gives way per report, so a table left larger
  // than the bound keeps its size until postings end its rows.
  bool AddQuestTime(const std::string& userId, const std::string& questId, const std::string& ip,
                    std::int32_t seconds, std::int32_t reportTime, std::size_t maxRows,
                    std::int32_t giveWayAfterSeconds, TQuestAdded& added);
  bool SubQuestTime(const std::string& userId, const std::string& questId, std::int32_t seconds);
  bool DeleteQuest(const std::string& userId, const std::string& questId);
  // Deletes the rows with nothing left to post, then lists the others.
  bool GetQuestList(std::vector<TQuestRecord>& records);

  // Adds the count to the goods' row, or makes the row: one row per goods. With maxRows above 0
  // a goods not yet stored in a table of that many rows is refused (true, *refused set) and
  // nothing changes. A failure is not told to the failure log: the caller keeps the pair and
  // tries it again. error (may be null) gets the reason.
  bool AddGoodsDng(std::int32_t goodsId, std::int32_t count, std::string* error = nullptr, std::size_t maxRows = 0,
                   bool* refused = nullptr);
  // [{"goods_id":7,"dng_count":4},...] summed by goods; false with json unchanged when empty.
  bool GetGoodsDngJson(std::string& json);
  bool ClearGoodsDng();

 private:
  TSqliteConnection& m_cashier;
  std::atomic<bool> m_shuttingDown{false};
};

}  // namespace quorvan::storage
