/*
 * Stores prize draws in the cashier database and serves them back as structs or JSON, converting
 * text columns between GBK and the callers' UTF-8. Multi-statement work runs through
 * inTransaction, which locks the connection and commits only when every step succeeded. As a
 * result, a task and its levels, or a finish and the emptied sign-ups, land together or not at
 * all. The row readers read fixed indexes, so each query must select exactly the column list kept
 * beside its reader, in that order. As seen here, a draw is added with status 1, gets its winners
 * one at a time, and is then finished with status 0. After that it shows in the finished list and
 * the last-draw JSON.
 */
#include "common/storage/TDMRewardStore.h"

#include "common/storage/TDbTransaction.h"
#include "common/storage/TDbValue.h"
#include "common/storage/TSqliteConnection.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"

#include <map>

namespace quorvan::storage {

namespace {

using platform::GbkToUtf8;
using platform::Utf8ToGbk;

// Bound as the limit of the finished-draw query, so that list holds at most this many items.
constexpr int kFinishedListMax = 10;

// Strict parse for the columns every row must carry; its failure fails the whole row read.
bool toInt(const std::string& text, std::int32_t& value) { return TDbValue::ToInt32(text, value); }

// Columns added by the 206 step hold NULL in rows of older files: they read as 0.
bool toIntOrEmpty(const std::string& text, std::int32_t& value) { return TDbValue::ToInt32OrEmpty(text, value); }
// Used only for Goods_Price in winner rows; prize-level and task prices go through the strict
// ToReal.
bool toRealOrEmpty(const std::string& text, double& value) { return TDbValue::ToRealOrEmpty(text, value); }

// Reads a winner row of the columns Task_Id, Bill_Date, Awardsseleted_Name, Prizeseleted_Name,
// Goods_Price, PcName, IsGet, CardId.
bool readWinner(const SqlRow& row, TRewardWinRow& win) {
  // Indexes follow kWinnerColumns: 0, 1, 2 and 6 must be integers and 4 a real or empty, while 3,
  // 5 and 7 are text whose conversion has no failure path.
  if (!toInt(row[0], win.Task_Id) || !toInt(row[1], win.Bill_Date) || !toInt(row[2], win.Awardsseleted_Name) ||
      !toRealOrEmpty(row[4], win.Goods_Price) || !toInt(row[6], win.IsGet))
    return false;
  win.Prizeseleted_Name = GbkToUtf8(row[3]);
  win.PcName = GbkToUtf8(row[5]);
  win.CardId = GbkToUtf8(row[7]);
  return true;
}

const char* const kWinnerColumns = "Task_Id,Bill_Date,Awardsseleted_Name,Prizeseleted_Name,Goods_Price,PcName,IsGet,CardId";

// Reads a prize-level row of the columns Task_Id, Bill_Date, Awardsseleted_Name,
// Prizeseleted_Name, Winning_Number, Goods_Price, Goods_Remark, Goods_Image, Over_Number.
bool readPrize(const SqlRow& row, TRewardPrizeRow& prize) {
  // Winning_Number at 4 and Over_Number at 8 are integers and Goods_Price at 5 must be a real. A
  // failed row may leave prize partly filled, and every caller then discards it and returns false.
  if (!toInt(row[0], prize.Task_Id) || !toInt(row[1], prize.Bill_Date) ||
      !toInt(row[2], prize.Awardsseleted_Name) || !toInt(row[4], prize.Winning_Number) ||
      !TDbValue::ToReal(row[5], prize.Goods_Price) || !toInt(row[8], prize.Over_Number))
    return false;
  prize.Prizeseleted_Name = GbkToUtf8(row[3]);
  prize.Goods_Remark = GbkToUtf8(row[6]);
  prize.Goods_Image = GbkToUtf8(row[7]);
  return true;
}

const char* const kPrizeColumns =
    "Task_Id,Bill_Date,Awardsseleted_Name,Prizeseleted_Name,Winning_Number,Goods_Price,Goods_Remark,Goods_Image,"
    "Over_Number";

const char* const kTaskColumns =
    "Task_Id,Bill_Date,Toff,Min_Peoplecount,BroadCast_Open,Prize_Count,Prize_Money,Draw_Type,Status,User_Type,Title,"
    "Scroll_Text";

bool readTask(const SqlRow& row, TReward_Task& task) {
  // Only User_Type at 9 may be empty, for tasks stored by older files; Status at 8 is read as
  // stored and left for the caller to change.
  if (!toInt(row[0], task.Task_Id) || !toInt(row[1], task.Bill_Date) || !toInt(row[2], task.Toff) ||
      !toInt(row[3], task.Min_Peoplecount) || !toInt(row[4], task.BroadCast_Open) ||
      !toInt(row[5], task.Prize_Count) || !TDbValue::ToReal(row[6], task.Prize_Money) ||
      !toInt(row[7], task.Draw_Type) || !toInt(row[8], task.Status) || !toIntOrEmpty(row[9], task.User_Type))
    return false;
  task.Title = GbkToUtf8(row[10]);
  task.Scroll_Text = GbkToUtf8(row[11]);
  return true;
}

// Runs fn inside a transaction of its own on the locked connection: false when the
// transaction cannot open, fn fails (rolled back) or the commit fails.
template <typename Fn>
bool inTransaction(TSqliteConnection& conn, Fn fn) {
  auto guard = conn.Lock();
  TDbTransaction transaction(conn);
  // The && order matters: fn runs only after Begun, and Commit runs only after fn returned true.
  // The lock, taken first, outlives the transaction object.
  return transaction.Begun() && fn() && transaction.Commit();
}

}  // namespace

TDMRewardStore::TDMRewardStore(TSqliteConnection& cashier) : m_cashier(cashier) {}

bool TDMRewardStore::AddRewardTask(const TReward_Task& task, const std::vector<TRewardPrizeRow>& prizes) {
  return inTransaction(m_cashier, [&] {
    std::vector<SqlRow> rows;
    // Checked inside the same lock and transaction as the inserts, so two callers adding one task
    // cannot both pass the check.
    if (!m_cashier.Query("select Task_Id from Tb_Reward where Task_Id = ?", {std::int64_t{task.Task_Id}}, rows))
      return false;
    // Returning true here commits an empty transaction: the stored task, its levels and the
    // sign-ups stay as they are.
    if (!rows.empty()) return true;
    // Status is written as the literal 1, whatever task.Status holds.
    if (!m_cashier.Exec("insert into  Tb_Reward (Task_Id,Bill_Date,Toff,Min_Peoplecount,BroadCast_Open,Prize_Count,"
                        "Prize_Money,Draw_Type,Status,User_Type,Title,Scroll_Text) values(?,?,?,?,?,?,?,?,1,?,?,?)",
                        {std::int64_t{task.Task_Id}, std::int64_t{task.Bill_Date}, std::int64_t{task.Toff},
                         std::int64_t{task.Min_Peoplecount}, std::int64_t{task.BroadCast_Open},
                         std::int64_t{task.Prize_Count}, TDbValue::StoredReal(task.Prize_Money),
                         std::int64_t{task.Draw_Type},
                         std::int64_t{task.User_Type}, Utf8ToGbk(task.Title), Utf8ToGbk(task.Scroll_Text)}))
      return false;
    for (const TRewardPrizeRow& prize : prizes) {
      // Each level is stored with its own Task_Id and Bill_Date as the caller filled them, not
      // copied from the task.
      if (!m_cashier.Exec("insert into Tb_Reward_Detail (Task_Id,Bill_Date,Awardsseleted_Name,Prizeseleted_Name,"
                          "Winning_Number,Goods_Price,Goods_Remark,Goods_Image,Over_Number) values(?,?,?,?,?,?,?,?,?)",
                          {std::int64_t{prize.Task_Id}, std::int64_t{prize.Bill_Date},
                           std::int64_t{prize.Awardsseleted_Name}, Utf8ToGbk(prize.Prizeseleted_Name),
                           std::int64_t{prize.Winning_Number}, TDbValue::StoredReal(prize.Goods_Price),
                           Utf8ToGbk(prize.Goods_Remark),
                           Utf8ToGbk(prize.Goods_Image), std::int64_t{prize.Over_Number}}))
        return false;
    }
    // Emptying the sign-ups is the last step, so a failed insert above returns before it and
    // leaves them in place.
    return m_cashier.Exec("delete from Tb_Apply_List");
  });
}

bool TDMRewardStore::AddRewardWin(std::int32_t taskId, std::int32_t billDate, std::int32_t awards,
                                  const std::string& prizeName, const std::string& pcName, const std::string& cardId,
                                  double goodsPrice, std::int32_t isGet) {
  // One statement, committed on its own without a transaction.
  return m_cashier.Exec(
      "insert into Tb_Reward_Win (Task_Id,Bill_Date,Awardsseleted_Name,Prizeseleted_Name,Goods_Price,PcName,IsGet,"
      "CardId) values(?,?,?,?,?,?,?,?)",
      {std::int64_t{taskId}, std::int64_t{billDate}, std::int64_t{awards}, Utf8ToGbk(prizeName),
       TDbValue::StoredReal(goodsPrice), Utf8ToGbk(pcName), std::int64_t{isGet}, Utf8ToGbk(cardId)});
}

bool TDMRewardStore::GetRewardWinJson(std::int32_t taskId, bool shortKeys, std::string& json) {
  std::vector<SqlRow> rows;
  if (!m_cashier.Query(std::string("select ") + kWinnerColumns + " from Tb_Reward_Win where Task_Id = ?",
                       {std::int64_t{taskId}}, rows))
    return false;
  platform::JsonArrayWriter array;
  for (const SqlRow& row : rows) {
    TRewardWinRow win;
    // One unreadable row fails the call with json unchanged, since json is written only after the
    // loop.
    if (!readWinner(row, win)) return false;
    platform::JsonObjectWriter object;
    // The short form leaves out Bill_Date and IsGet and renames the rest, for example PcName to
    // pc_name and CardId to card_number.
    if (shortKeys) {
      object.add("pc_name", win.PcName)
          .add("awards", win.Awardsseleted_Name)
          .add("goods_name", win.Prizeseleted_Name)
          .addReal("goods_price", win.Goods_Price)
          .add("card_number", win.CardId);
    } else {
      object.add("PcName", win.PcName)
          .add("Awardsseleted_Name", win.Awardsseleted_Name)
          .add("Prizeseleted_Name", win.Prizeseleted_Name)
          .addReal("Goods_Price", win.Goods_Price)
          .add("Bill_Date", win.Bill_Date)
          .add("IsGet", win.IsGet)
          .add("CardId", win.CardId);
    }
    array.addRaw(object.str());
  }
  json = array.str();
  return true;
}

bool TDMRewardStore::GetRewardTaskInfo(TReward_Task& task, std::vector<TRewardPrizeRow>& prizes,
                                       std::vector<TRewardWinRow>& winners) {
  // Everything is read into locals inside the transaction and moved to the outputs only after it
  // committed, so a failure leaves task, prizes and winners untouched.
  bool found = false;
  TReward_Task restored;
  std::vector<TRewardPrizeRow> levels;
  std::vector<TRewardWinRow> wins;
  const bool ok = inTransaction(m_cashier, [&] {
    std::vector<SqlRow> rows;
    // Any task with a status above 0 counts as unfinished; with no order by, the first row
    // returned is the one resumed.
    if (!m_cashier.Query(std::string("select ") + kTaskColumns + " from Tb_Reward where Status > 0", {}, rows))
      return false;
    // With no unfinished task the transaction commits with found still false, and the call returns
    // true with no output changed.
    if (rows.empty()) return true;
    if (!readTask(rows.front(), restored)) return false;
    // A resumed draw starts over in memory: no goods list, no sign-ups, no level picked yet.
    restored.Status = 0;

    if (!m_cashier.Query(std::string("select ") + kPrizeColumns +
                             " from Tb_Reward_Detail where Task_Id = ? order by Awardsseleted_Name",
                         {std::int64_t{restored.Task_Id}}, rows))
      return false;
    for (const SqlRow& row : rows) {
      TRewardPrizeRow prize;
      if (!readPrize(row, prize)) return false;
      levels.push_back(std::move(prize));
    }
    if (!m_cashier.Query(std::string("select ") + kWinnerColumns + " from Tb_Reward_Win where Task_Id = ?",
                         {std::int64_t{restored.Task_Id}}, rows))
      return false;
    for (const SqlRow& row : rows) {
      TRewardWinRow win;
      if (!readWinner(row, win)) return false;
      wins.push_back(std::move(win));
    }
    found = true;
    return true;
  });
  if (!ok) return false;
  if (!found) return true;
  // Counts winners per level, and operator[] makes a level with no winners count 0. With winners
  // at levels 1, 1 and 3, levels 1, 2 and 3 get Over_Number 2, 0 and 1.
  std::map<std::int32_t, std::int32_t> drawn;
  for (const TRewardWinRow& win : wins) ++drawn[win.Awardsseleted_Name];
  for (TRewardPrizeRow& level : levels) level.Over_Number = drawn[level.Awardsseleted_Name];
  task = std::move(restored);
  // Prizes and winners are appended to what the caller passed, while task is replaced.
  prizes.insert(prizes.end(), levels.begin(), levels.end());
  winners.insert(winners.end(), wins.begin(), wins.end());
  return true;
}

bool TDMRewardStore::GetFinishedRewardTasks(std::string& text) {
  // Cleared first, so a failed query leaves an empty text.
  text.clear();
  std::vector<SqlRow> rows;
  if (!m_cashier.Query("select Task_Id,Bill_Date from Tb_Reward where Status = 0 order by Bill_Date desc limit ?",
                       {std::int64_t{kFinishedListMax}}, rows))
    return false;
  for (const SqlRow& row : rows) {
    if (!text.empty()) text += ',';
    // Both columns are used as returned, without GBK conversion; rows 12/900 and 11/870 give
    // "12=900,11=870".
    text += row[0] + '=' + row[1];
  }
  return true;
}

bool TDMRewardStore::FinishRewardTask(std::int32_t taskId) {
  return inTransaction(m_cashier, [&] {
    // Both steps run in one transaction, so the task turns finished and the sign-ups are emptied
    // together.
    return m_cashier.Exec("update Tb_Reward set Status = 0 where Task_Id = ?", {std::int64_t{taskId}}) &&
           m_cashier.Exec("delete from Tb_Apply_List");
  });
}

bool TDMRewardStore::IsRewardTaskFinished(std::int32_t taskId, bool& finished) {
  std::vector<SqlRow> rows;
  if (!m_cashier.Query("select 1 from Tb_Reward where Task_Id = ? and Status = 0 limit 1", {std::int64_t{taskId}}, rows))
    return false;
  // Written only when the query worked; a task that is not stored at all also reads as not
  // finished.
  finished = !rows.empty();
  return true;
}

bool TDMRewardStore::GetLastRewardJson(std::string& json) {
  std::string out;
  // The JSON is built into out and moved to json only after the transaction committed.
  const bool ok = inTransaction(m_cashier, [&] {
    std::vector<SqlRow> rows;
    if (!m_cashier.Query(std::string("select ") + kTaskColumns +
                             " from Tb_Reward where status = 0  order by bill_date desc limit 1",
                         {}, rows))
      return false;
    if (rows.empty()) {
      out = "{}";
      return true;
    }
    TReward_Task task;
    if (!readTask(rows.front(), task)) return false;

    if (!m_cashier.Query(std::string("select ") + kPrizeColumns +
                             " from Tb_Reward_Detail where Task_Id =? order by Awardsseleted_Name",
                         {std::int64_t{task.Task_Id}}, rows))
      return false;
    platform::JsonArrayWriter levels;
    for (const SqlRow& row : rows) {
      TRewardPrizeRow prize;
      if (!readPrize(row, prize)) return false;
      // Over_Number here is the stored value, not recounted from the winners as GetRewardTaskInfo
      // does.
      levels.addRaw(platform::JsonObjectWriter()
                        .add("Awardsseleted_Name", prize.Awardsseleted_Name)
                        .add("Prizeseleted_Name", prize.Prizeseleted_Name)
                        .add("Winning_Number", prize.Winning_Number)
                        .addReal("Goods_Price", prize.Goods_Price)
                        .add("Over_Number", prize.Over_Number)
                        .add("Goods_Image", prize.Goods_Image)
                        .str());
    }

    if (!m_cashier.Query(std::string("select ") + kWinnerColumns +
                             " from Tb_Reward_Win where Task_Id = ? order by Awardsseleted_Name",
                         {std::int64_t{task.Task_Id}}, rows))
      return false;
    platform::JsonArrayWriter winners;
    for (const SqlRow& row : rows) {
      TRewardWinRow win;
      if (!readWinner(row, win)) return false;
      // Winners are listed in level order; within a level the order is whatever the database
      // returns.
      winners.addRaw(platform::JsonObjectWriter()
                         .add("Awardsseleted_Name", win.Awardsseleted_Name)
                         .add("Prizeseleted_Name", win.Prizeseleted_Name)
                         .addReal("Goods_Price", win.Goods_Price)
                         .add("PcName", win.PcName)
                         .add("CardId", win.CardId)
                         .add("IsGet", win.IsGet)
                         .str());
    }

    // Status is 0 here, since the query selects only finished tasks; Draw_Type, BroadCast_Open and
    // User_Type are read but left out of the object.
    out = platform::JsonObjectWriter()
              .add("Task_Id", task.Task_Id)
              .add("Bill_Date", task.Bill_Date)
              .add("Toff", task.Toff)
              .add("Min_Peoplecount", task.Min_Peoplecount)
              .add("Prize_Count", task.Prize_Count)
              .addReal("Prize_Money", task.Prize_Money)
              .add("Status", task.Status)
              .add("Title", task.Title)
              .add("Scroll_Text", task.Scroll_Text)
              .addRaw("RewardsList", levels.str())
              .addRaw("RewardGetList", winners.str())
              .str();
    return true;
  });
  if (!ok) return false;
  json = std::move(out);
  return true;
}

bool TDMRewardStore::GetRewardWinPcNames(std::int32_t taskId, std::vector<std::string>& pcNames) {
  std::vector<SqlRow> rows;
  if (!m_cashier.Query("select PcName from Tb_Reward_Win where Task_Id = ?", {std::int64_t{taskId}}, rows))
    return false;
  // Appends without clearing; an empty result still returns true.
  for (const SqlRow& row : rows) pcNames.push_back(GbkToUtf8(row[0]));
  return true;
}

}  // namespace quorvan::storage
