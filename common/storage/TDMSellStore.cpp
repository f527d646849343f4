/*
 * Turns the console's sale JSON into rows of the four sale tables of the cashier file and answers
 * queries over them. AddSellOfJson converts every value before taking the lock, then looks for a
 * sale already held under the same counter and id. A new sale is inserted into the open and
 * history tables in one transaction; a held one goes to heldSaleIsSame for a content comparison.
 * SelectSell reads only the history lines, GetSellTotal the open tables plus Tb_Client_Call, and
 * DeleteSell empties only the open tables. The sale id, GoodsCode, GoodsPY and the line rows'
 * operator id are stored in GBK and converted back on output, while names stay UTF-8.
 */
#include "common/storage/TDMSellStore.h"

#include "common/storage/TDbTransaction.h"
#include "common/storage/TDbValue.h"
#include "common/storage/TSqliteConnection.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"

#include <cmath>
#include <cstring>
#include <set>
#include <variant>
#include <vector>

namespace quorvan::storage {

namespace {

using platform::GbkToUtf8;
using platform::Utf8ToGbk;

// Returns the member only when object is a JSON object holding it with a non-null value. A missing
// member, an explicit null and a non-object all give nullptr, so every reader below treats them
// alike.
const Json::Value* member(const Json::Value& object, const char* name) {
  if (!object.isObject()) return nullptr;
  const Json::Value* found = object.find(name, name + std::strlen(name));
  return found && !found->isNull() ? found : nullptr;
}

// Members are read by name with lenient conversions; a missing or unreadable one reads as 0.
std::int64_t intMember(const Json::Value& object, const char* name) {
  const Json::Value* v = member(object, name);
  if (!v) return 0;
  if (v->isBool()) return v->asBool() ? 1 : 0;
  if (v->isIntegral()) return v->isInt64() ? v->asInt64() : static_cast<std::int64_t>(v->asUInt64());
  // Doubles are truncated toward zero, so 3.9 gives 3 and -3.9 gives -3. Values beyond about
  // 9.2e18, the int64 limit, and non-finite ones read as 0 rather than overflowing the cast.
  if (v->isDouble()) {
    const double d = v->asDouble();
    if (!std::isfinite(d) || std::fabs(d) > 9.2e18) return 0;
    return static_cast<std::int64_t>(d);
  }
  // A string must be a whole integer: "12" and "+12" give 12, while "12.5" and " 12" give 0,
  // because ToInt64 rejects any extra character.
  if (v->isString()) {
    std::int64_t parsed = 0;
    return TDbValue::ToInt64(v->asString(), parsed) ? parsed : 0;
  }
  return 0;
}

// Every numeric JSON value, integral or not, goes through asDouble. Strings parse with ToReal, so
// "4.50" gives 4.5 and "abc" gives 0. No rounding happens here.
double realMemberRaw(const Json::Value& object, const char* name) {
  const Json::Value* v = member(object, name);
  if (!v) return 0;
  if (v->isBool()) return v->asBool() ? 1 : 0;
  if (v->isNumeric()) return v->asDouble();
  if (v->isString()) {
    double parsed = 0;
    return TDbValue::ToReal(v->asString(), parsed) ? parsed : 0;
  }
  return 0;
}

// Rounded as the 15-digit text in the original statement would have stored it.
double realMember(const Json::Value& object, const char* name) {
  // For example, 0.1 + 0.2 arrives as 0.30000000000000004 and comes back as 0.3, which is the
  // value heldSaleIsSame later compares against.
  return TDbValue::StoredReal(realMemberRaw(object, name));
}

// Numbers are turned into text rather than refused: 42 gives "42" and 1.5 gives "1.5" through
// FormatReal. Arrays and objects give an empty string.
std::string textMember(const Json::Value& object, const char* name) {
  const Json::Value* v = member(object, name);
  if (!v) return {};
  if (v->isString()) return v->asString();
  if (v->isIntegral()) return v->isInt64() ? std::to_string(v->asInt64()) : std::to_string(v->asUInt64());
  if (v->isDouble()) return TDbValue::FormatReal(v->asDouble());
  if (v->isBool()) return v->asBool() ? "true" : "false";
  return {};
}

// The console writes the received amount as "In" or "in".
double receivedAmount(const Json::Value& sale) {
  // A non-null "In" wins even when "in" is also present; with neither, the amount is 0.
  return member(sale, "In") ? realMember(sale, "In") : realMember(sale, "in");
}

// A number column read back into JSON as SQLite wrote it; a NULL (rows from before an upgrade)
// reads as 0 so the array stays valid JSON.
std::string numberOrZero(const std::string& stored) { return stored.empty() ? std::string("0") : stored; }

}  // namespace

// Keeps references only, so the connection and the clock must outlive the store.
TDMSellStore::TDMSellStore(TSqliteConnection& cashier, const platform::Clock& clock)
    : m_cashier(cashier), m_clock(clock) {}

bool TDMSellStore::AddSellOfJson(const std::string& json) {
  // Taken once, before parsing, so the head rows and every line row of the sale carry the same
  // stamp.
  const std::int64_t sellTime = TDbValue::StoreSeconds(m_clock.localNow());
  Json::Value sale;
  if (!platform::JsonRead(json, sale) || !sale.isObject()) return false;
  const Json::Value* lines = member(sale, "ListInfo");
  // A sale without a ListInfo array is refused. An empty array is accepted and stores the heads
  // with no lines.
  if (!lines || !lines->isArray()) return false;

  const std::int64_t counter = intMember(sale, "CounterId");
  const std::string saleId = Utf8ToGbk(textMember(sale, "ID"));
  const std::string userId = textMember(sale, "UserId");
  const std::string userName = textMember(sale, "UserName");
  // The bind order matches the column list of both head inserts. The time must stay last, because
  // heldSaleIsSame drops the last element.
  const std::vector<SqlValue> head = {counter,  saleId, realMember(sale, "Sum"), receivedAmount(sale),
                                      realMember(sale, "Out"), userId, userName, sellTime};

  static const char* const kLineColumns =
      " (Sell_Counter_Id,Sell_Main_Id,Sell_Sub_Id,Sell_Sub_GoodsId,Sell_Sub_GoodsType,Sell_Sub_Price,Sell_Sub_Count,"
      "Sell_Sub_Sum,Sell_User_Id,Sell_User_Name,Sell_Time,Sell_Goods_Name,Sell_Goods_Code,Sell_Goods_PY) "
      "values(?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
  // Every value is converted before the lock is taken, so the lock covers only database work.
  std::vector<std::vector<SqlValue>> lineValues;
  for (Json::ArrayIndex i = 0; i < lines->size(); ++i) {
    // In each bind list, index 2 holds ListId as an int64 and index 10 holds the time;
    // heldSaleIsSame relies on both positions.
    const Json::Value& line = (*lines)[i];
    // The line rows keep the operator id in GBK, the head rows in UTF-8.
    lineValues.push_back({counter, saleId, intMember(line, "ListId"), intMember(line, "GoodsId"),
                          textMember(line, "GoodsType"), realMember(line, "Price"), intMember(line, "Count"),
                          realMember(line, "Sum"), Utf8ToGbk(userId), userName, sellTime,
                          textMember(line, "GoodsName"), Utf8ToGbk(textMember(line, "GoodsCode")),
                          Utf8ToGbk(textMember(line, "GoodsPY"))});
  }

  // Held from the duplicate check through the commit. Two locked calls for the same sale therefore
  // cannot both see a count of 0 and both insert.
  auto guard = m_cashier.Lock();
  std::string held;
  if (!m_cashier.QueryValue("select count(*) from Tb_Sell_Main where Sell_Counter_Id=? and Sell_Main_Id=?",
                            {counter, saleId}, held))
    return false;
  // A console whose reply got lost sends the same sale again: it is already stored.
  if (held != "0") return heldSaleIsSame(head, lineValues);

  // Any failed insert leaves ok false and returns before Commit, so the destructor rolls back the
  // whole sale. For example, two lines with the same ListId break the primary key of Tb_Sell_Sub,
  // and nothing of that sale is stored.
  TDbTransaction transaction(m_cashier);
  if (!transaction.Begun()) return false;
  bool ok = m_cashier.Exec(
                "insert into Tb_Sell_Main (Sell_Counter_Id,Sell_Main_Id,Sell_Main_Sum,Sell_Main_In,Sell_Main_Out,"
                "Sell_User_Id,Sell_User_Name,Sell_Time) values(?,?,?,?,?,?,?,?)",
                head) &&
            m_cashier.Exec(
                "insert into Tb_Sell_Main_B (Sell_Counter_Id,Sell_Main_Id,Sell_Main_Sum,Sell_Main_In,Sell_Main_Out,"
                "Sell_User_Id,Sell_User_Name,Sell_Time) values(?,?,?,?,?,?,?,?)",
                head);
  // Each line goes into the open table and then the history table with the same binds; the loop
  // stops at the first failure.
  for (std::size_t i = 0; ok && i < lineValues.size(); ++i)
    ok = m_cashier.Exec(std::string("insert into Tb_Sell_Sub") + kLineColumns, lineValues[i]) &&
         m_cashier.Exec(std::string("insert into Tb_Sell_Sub_B") + kLineColumns, lineValues[i]);
  return ok && transaction.Commit();
}

// Called under the lock for a sale whose counter and id are held: the same content (the time of
// sale aside) counts as stored, anything else stays refused.
bool TDMSellStore::heldSaleIsSame(const std::vector<SqlValue>& head,
                                  const std::vector<std::vector<SqlValue>>& lines) {
  std::string count;
  // Drops the last head value, the time of sale, leaving seven binds for the seven placeholders.
  std::vector<SqlValue> headBinds(head.begin(), head.end() - 1);
  // The user id and name compare with "is", so a stored NULL matches a NULL bind instead of making
  // the comparison unknown.
  if (!m_cashier.QueryValue("select count(*) from Tb_Sell_Main where Sell_Counter_Id=? and Sell_Main_Id=? and "
                            "Sell_Main_Sum=? and Sell_Main_In=? and Sell_Main_Out=? and Sell_User_Id is ? and "
                            "Sell_User_Name is ?",
                            headBinds, count) ||
      count != "1")
    return false;
  // The line counts must be equal. A repeat with three lines is refused against two stored lines,
  // even if both stored ones match.
  if (!m_cashier.QueryValue("select count(*) from Tb_Sell_Sub where Sell_Counter_Id=? and Sell_Main_Id=?",
                            {head[0], head[1]}, count) ||
      count != std::to_string(lines.size()))
    return false;
  // With equal counts and one stored match per distinct ListId, the set makes stored and repeated
  // lines correspond one to one.
  std::set<std::int64_t> listIds;
  for (const std::vector<SqlValue>& line : lines) {
    // Two lines under one id in the repeat cannot both match what was stored.
    if (!listIds.insert(std::get<std::int64_t>(line[2])).second) return false;
    // Copies binds 0 to 9 and 11 onward, skipping index 10, the time, so 13 values fill the 13
    // placeholders.
    std::vector<SqlValue> binds(line.begin(), line.begin() + 10);
    binds.insert(binds.end(), line.begin() + 11, line.end());
    if (!m_cashier.QueryValue("select count(*) from Tb_Sell_Sub where Sell_Counter_Id=? and Sell_Main_Id=? and "
                              "Sell_Sub_Id=? and Sell_Sub_GoodsId=? and Sell_Sub_GoodsType is ? and "
                              "Sell_Sub_Price is ? and Sell_Sub_Count=? and Sell_Sub_Sum=? and Sell_User_Id is ? and "
                              "Sell_User_Name is ? and Sell_Goods_Name is ? and Sell_Goods_Code is ? and "
                              "Sell_Goods_PY is ?",
                              binds, count) ||
        count != "1")
      return false;
  }
  return true;
}

// Builds one select over Tb_Sell_Sub_B and adds a condition and its binds for each non-empty
// filter, so placeholders and binds grow in the same order.
bool TDMSellStore::SelectSell(const std::string& json, std::string& result) {
  Json::Value query;
  if (!platform::JsonRead(json, query) || !query.isObject()) return false;

  std::string sql =
      "select Sell_Main_Id,Sell_Sub_GoodsType,Sell_Sub_Price,Sell_Sub_Count,Sell_Sub_Sum,Sell_User_Name,Sell_Time,"
      "Sell_Goods_Name,Sell_Goods_Code,Sell_Goods_PY from Tb_Sell_Sub_B where Sell_Counter_Id=?";
  // A missing CounterId searches counter 0.
  std::vector<SqlValue> binds = {intMember(query, "CounterId")};
  // "%" and "_" inside a search text keep their pattern meaning, as the console expects.
  if (const std::string user = textMember(query, "User"); !user.empty()) {
    // The line rows keep the operator id in GBK and the name in UTF-8: each compares in its own.
    sql += " and (Sell_User_Id like ? or Sell_User_Name like ?)";
    binds.emplace_back("%" + Utf8ToGbk(user) + "%");
    binds.emplace_back("%" + user + "%");
  }
  if (const std::string name = textMember(query, "GoodsName"); !name.empty()) {
    sql += " and Sell_Goods_Name like ?";
    // The name and code match anywhere in the stored text, because the search text is wrapped in
    // "%".
    binds.emplace_back("%" + name + "%");
  }
  if (const std::string code = textMember(query, "GoodsCode"); !code.empty()) {
    sql += " and Sell_Goods_Code like ?";
    binds.emplace_back("%" + Utf8ToGbk(code) + "%");
  }
  if (const std::string py = textMember(query, "GoodsPY"); !py.empty()) {
    sql += " and Sell_Goods_PY like ?";
    // GoodsPY matches only as a prefix: "ab" finds "abc" but not "cab".
    binds.emplace_back(Utf8ToGbk(py) + "%");
  }
  if (const std::string type = textMember(query, "GoodsType"); !type.empty()) {
    sql += " and Sell_Sub_GoodsType like ?";
    // No wildcards are added, so the type must match the whole stored text; SQLite's LIKE ignores
    // ASCII case.
    binds.emplace_back(type);
  }
  const std::int64_t begin = intMember(query, "BeginTime");
  const std::int64_t end = intMember(query, "EndTime");
  // The period applies when either bound is non-zero, and both bounds are inclusive.
  if (begin != 0 || end != 0) {
    sql += " and (Sell_Time >= ? and Sell_Time <= ?)";
    binds.emplace_back(begin);
    binds.emplace_back(end);
  }

  std::vector<SqlRow> rows;
  {
    // The lock is held only for the query. The rows are copies owned here and are converted after
    // the lock is released.
    auto guard = m_cashier.Lock();
    if (!m_cashier.Query(sql, binds, rows)) return false;
  }
  // No match gives an empty string, not "[]", and still returns true.
  if (rows.empty()) {
    result.clear();
    return true;
  }
  platform::JsonArrayWriter array;
  for (const SqlRow& row : rows) {
    platform::JsonObjectWriter object;
    // Row indexes follow the select's column order: 0 is the id, 2 to 4 are price, count and sum,
    // and 6 is the time. Numbers are added raw so they stay JSON numbers.
    object.add("ID", GbkToUtf8(row[0]))
        .add("GoodsType", row[1])
        .addRaw("Price", numberOrZero(row[2]))
        .addRaw("Count", numberOrZero(row[3]))
        .addRaw("Sum", numberOrZero(row[4]))
        .add("UserName", row[5])
        .addRaw("SellTime", numberOrZero(row[6]))
        .add("GoodsName", row[7])
        .add("GoodsCode", GbkToUtf8(row[8]))
        .add("GoodsPY", GbkToUtf8(row[9]));
    array.addRaw(object.str());
  }
  result = array.str();
  return true;
}

// All three queries run under one hold of the lock, so no locked writer changes the tables between
// them. The open sum and the goods totals cover the counter's whole open shift; only the call
// counts use the period.
bool TDMSellStore::GetSellTotal(std::int32_t counterId, std::int32_t fromTime, std::int32_t toTime, double& sum,
                                std::string& text) {
  std::vector<SqlRow> sumRows, goodsRows, callRows;
  {
    auto guard = m_cashier.Lock();
    if (!m_cashier.Query("select Sum(Sell_Main_Sum) from Tb_Sell_Main where Sell_Counter_Id=?",
                         {std::int64_t{counterId}}, sumRows) ||
        !m_cashier.Query("select Sell_Sub_GoodsId,Sum(Sell_Sub_Count) as Count,Sum(Sell_Sub_Sum) as Sum from "
                         "Tb_Sell_Sub  where Sell_Counter_Id=? group by Sell_Sub_GoodsId",
                         {std::int64_t{counterId}}, goodsRows) ||
        !m_cashier.Query("select count(Call_Type) as Call_Count,Call_type from Tb_Client_Call where Call_IsReturn = 1 "
                         "and  Call_Time >=? and Call_Time <=? group by Call_Type",
                         {std::int64_t{fromTime}, std::int64_t{toTime}}, callRows))
      return false;
  }
  double total = 0;
  // An empty sum, as for a counter with no open sales, reads as 0. Any other text that does not
  // parse fails the call.
  if (!sumRows.empty() && !TDbValue::ToRealOrEmpty(sumRows.front()[0], total)) return false;
  std::string goods;
  for (const SqlRow& row : goodsRows) {
    if (!goods.empty()) goods += ';';
    // Each goods row becomes "goodsId,count,sum", with count and sum reformatted by RealText. For
    // example, goods 7 sold 3 times for 4.5 gives "7,3,4.5".
    goods += row[0] + ',' + TDbValue::RealText(row[1]) + ',' + TDbValue::RealText(row[2]);
  }
  std::string calls;
  for (const SqlRow& row : callRows) {
    if (!calls.empty()) calls += ';';
    // Each call entry puts the type first and then the count, the reverse of the select's column
    // order.
    calls += row[1] + ',' + row[0];
  }
  // Outputs are written only after every row is processed, so a failure leaves sum and text
  // untouched.
  sum = total;
  // The "|" is always present, so no goods and no calls give just "|".
  text = goods + '|' + calls;
  return true;
}

// Both open tables are emptied in one transaction, so a failing second delete undoes the first.
// The history tables are not touched.
bool TDMSellStore::DeleteSell(std::int32_t counterId) {
  auto guard = m_cashier.Lock();
  TDbTransaction transaction(m_cashier);
  return transaction.Begun() &&
         m_cashier.Exec("delete from Tb_Sell_Main where Sell_Counter_Id=?", {std::int64_t{counterId}}) &&
         m_cashier.Exec("delete from Tb_Sell_Sub where Sell_Counter_Id=?", {std::int64_t{counterId}}) &&
         transaction.Commit();
}

}  // namespace quorvan::storage
