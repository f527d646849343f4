/*
 * Stores calls for service and the conversation lines that follow them, and reads them back.
 * AddClientCall writes a call; for kinds 4 and 5 it also opens a conversation row, and
 * AddReturnCall later adds replies to the same table, with a 0 or 1 flag separating calls from
 * replies. Readers can take the whole call list at once as fixed-size packet records built by
 * callRecord. They can also page through it: LastClientCallId fixes an upper row identifier,
 * GetClientCallIds lists the identifiers up to it, and GetClientCallsById turns one page of them
 * into records.
 */
#include "common/storage/TDMCallStore.h"

#include "common/Base64.h"
#include "common/storage/TDbTransaction.h"
#include "common/storage/TDbValue.h"
#include "common/storage/TSqliteConnection.h"
#include "platform/TextCodec.h"

#include <cstring>
#include <unordered_map>

namespace quorvan::storage {

namespace {

using platform::GbkToUtf8;
using platform::Utf8ToGbk;

constexpr std::size_t kBase64LineChars = 76;
// Size of the text field in a call record, at offsets 85 to 1085. It has no length byte, so a
// shorter text is followed by zero bytes.
constexpr std::size_t kCallTextBytes = 1001;

// One length byte and at most maxChars bytes, never ending inside a double-byte character.
void putShortString(std::string& record, std::size_t offset, const std::string& gbk, std::size_t maxChars) {
  const std::string cut = platform::CutGbk(gbk, maxChars);
  // The record starts as all zeros, so the bytes after a short string stay zero. A field of 40
  // characters takes 41 bytes in all.
  record[offset] = static_cast<char>(cut.size());
  std::memcpy(record.data() + offset + 1, cut.data(), cut.size());
}

// Writes the low `bytes` bytes of the value, least significant first. A count of 300 in 2 bytes
// becomes 0x2C then 0x01, and a type of -1 in 1 byte becomes 0xFF.
void putInt(std::string& record, std::size_t offset, std::int32_t value, std::size_t bytes) {
  const auto u = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < bytes; ++i) record[offset + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

// Base64 with CR LF after every complete line of 76 characters, the last one included.
std::string base64Lines(const std::string& data) {
  const std::string flat = common::Base64Encode(data);
  std::string out;
  out.reserve(flat.size() + flat.size() / kBase64LineChars * 2);
  for (std::size_t i = 0; i < flat.size(); i += kBase64LineChars) {
    const std::string_view line = std::string_view(flat).substr(i, kBase64LineChars);
    out += line;
    // Only a full line gets CR LF. 100 characters come out as 76 characters, CR LF, then 24
    // characters with no break, and an exact multiple of 76 ends with CR LF.
    if (line.size() == kBase64LineChars) out += "\r\n";
  }
  return out;
}

}  // namespace

TDMCallStore::TDMCallStore(TSqliteConnection& cashier) : m_cashier(cashier) {}

bool TDMCallStore::AddClientCall(const std::string& callId, const std::string& cardNumber, std::int32_t callType,
                                 const std::string& callText, const std::string& computerId, const std::string& ip,
                                 std::int32_t callTime, std::int32_t status, std::int32_t count) {
  // Card and seat are converted once, before the lock is taken, because both inserts below use
  // them.
  const std::string card = Utf8ToGbk(cardNumber);
  const std::string computer = Utf8ToGbk(computerId);
  // The lock and the transaction keep the two inserts together. Commit is tried only when every
  // insert succeeded.
  auto guard = m_cashier.Lock();
  TDbTransaction transaction(m_cashier);
  if (!transaction.Begun()) return false;
  bool ok = m_cashier.Exec(
      "insert into Tb_Client_Call (Call_Id,Call_CardNumber,Call_Type,Call_Text,Call_ComputerId,Call_Ip,Call_Time,"
      "Call_Status,Call_IsReturn) values(?,?,?,?,?,?,?,?,?)",
      {Utf8ToGbk(callId), card, std::int64_t{callType}, callText, computer, Utf8ToGbk(ip), std::int64_t{callTime},
       std::int64_t{status}, std::int64_t{count}});
  // The conversation's first line is the call text, flagged 0 as a call rather than a reply.
  if (ok && (callType == 4 || callType == 5)) {
    ok = m_cashier.Exec(
        "insert into Tb_Return_Call (Call_Type,Call_CardNumber,ComputerId,CallOrReturn_Text,CallOrReturn_Time,"
        "CallOrReturn) values(?,?,?,?,?,0)",
        {std::int64_t{callType}, card, computer, callText, std::int64_t{callTime}});
  }
  return ok && transaction.Commit();
}

bool TDMCallStore::AddReturnCall(const std::string& cardNumber, const std::string& text,
                                 const std::string& computerName, std::int32_t callType, std::int32_t time) {
  // Runs as a single statement with no transaction. The reply joins the card's conversation
  // flagged 1; its text stays UTF-8 while card and seat go to GBK.
  return m_cashier.Exec(
      "insert into Tb_Return_Call (Call_Type,Call_CardNumber,ComputerId,CallOrReturn_Text,CallOrReturn_Time,"
      "CallOrReturn) values(?,?,?,?,?,1)",
      {std::int64_t{callType}, Utf8ToGbk(cardNumber), Utf8ToGbk(computerName), text, std::int64_t{time}});
}

namespace {

// This order fixes the row indices callRecord reads: 0 id, 1 card, 2 type, 3 text, 4 seat, 5
// address, 6 time, 7 status, 8 returning console, 9 count.
constexpr const char* kCallColumns =
    "Call_Id,Call_CardNumber,Call_Type,Call_Text,Call_ComputerId,Call_Ip,Call_Time,Call_Status,"
    "Call_Return_ComputerId,Call_IsReturn";

// The call record of one row of kCallColumns, from column `first` on; false when a number does
// not read.
bool callRecord(const SqlRow& row, std::size_t first, std::string& record) {
  std::int32_t type = 0, time = 0, status = 0, count = 0;
  // Calls stored before the count column existed hold NULL there: they read as 0.
  if (!TDbValue::ToInt32(row[first + 2], type) || !TDbValue::ToInt32(row[first + 6], time) ||
      !TDbValue::ToInt32(row[first + 7], status) || !TDbValue::ToInt32OrEmpty(row[first + 9], count))
    return false;
  // Byte layout: id 0-40, card 41-81, type 82, count 83-84, text 85-1085, seat 1086-1136, address
  // 1137-1157, time 1158-1161, status 1162-1165, returning console 1166-1216. That totals 1217
  // bytes.
  record.assign(TDMCallStore::kCallRecordSize, '\0');
  putShortString(record, 0, row[first], 40);
  putShortString(record, 41, row[first + 1], 40);
  putInt(record, 82, type, 1);
  putInt(record, 83, count, 2);
  // The text is the only column stored as UTF-8, so only it is converted to GBK before the cut;
  // the other columns are copied as stored.
  const std::string text = platform::CutGbk(Utf8ToGbk(row[first + 3]), kCallTextBytes);
  std::memcpy(record.data() + 85, text.data(), text.size());
  putShortString(record, 1086, row[first + 4], 50);
  putShortString(record, 1137, row[first + 5], 20);
  putInt(record, 1158, time, 4);
  putInt(record, 1162, status, 4);
  putShortString(record, 1166, row[first + 8], 50);
  return true;
}

}  // namespace

bool TDMCallStore::GetClientCallList(std::vector<std::string>& records, std::int32_t since) {
  records.clear();
  std::vector<SqlRow> rows;
  if (!m_cashier.Query(std::string("select ") + kCallColumns + " from Tb_Client_Call where Call_Time >=? order by Call_Time",
                       {std::int64_t{since}}, rows))
    return false;
  for (const SqlRow& row : rows) {
    std::string record;
    if (!callRecord(row, 0, record)) return false;
    records.push_back(std::move(record));
  }
  return true;
}

std::int64_t TDMCallStore::LastClientCallId() {
  std::string value;
  // A failed query gives -1. An empty value, which is what max gives over no rows, means there is
  // no call yet, so the result is 0.
  if (!m_cashier.QueryValue("select max(rowid) from Tb_Client_Call", {}, value)) return -1;
  if (value.empty()) return 0;
  try {
    return std::stoll(value);
  } catch (...) {
    return -1;
  }
}

bool TDMCallStore::GetClientCallIds(std::vector<std::int64_t>& ids, std::int32_t since, std::int64_t upToId) {
  ids.clear();
  std::vector<SqlRow> rows;
  // The upper identifier, taken from LastClientCallId before paging starts, keeps calls added
  // later out of this list. Sorting by rowid after time fixes the order of calls with the same
  // time, so the order stays the same across pages.
  if (!m_cashier.Query("select rowid from Tb_Client_Call where Call_Time >=? and rowid <=? order by Call_Time,rowid",
                       {std::int64_t{since}, upToId}, rows))
    return false;
  ids.reserve(rows.size());
  try {
    // stoll throws on text that is not a number, and at throws on an empty row; either way the
    // method returns false.
    for (const SqlRow& row : rows) ids.push_back(std::stoll(row.at(0)));
  } catch (...) {
    return false;
  }
  return true;
}

bool TDMCallStore::GetClientCallsById(std::vector<std::string>& records, const std::vector<std::int64_t>& ids) {
  records.clear();
  if (ids.empty()) return true;
  // Adds one placeholder per identifier: ids {7, 3} give "rowid in (?,?)" with 7 and 3 bound.
  std::string sql = std::string("select rowid,") + kCallColumns + " from Tb_Client_Call where rowid in (";
  std::vector<SqlValue> binds;
  binds.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    sql += i == 0 ? "?" : ",?";
    binds.emplace_back(ids[i]);
  }
  sql += ")";
  std::vector<SqlRow> rows;
  if (!m_cashier.Query(sql, binds, rows)) return false;
  // The rows may come back in any order, so they are keyed by rowid here and put back into the
  // order of ids below.
  std::unordered_map<std::int64_t, std::string> byId;
  try {
    for (const SqlRow& row : rows) {
      std::string record;
      // Column 0 holds the rowid, so the call columns start at index 1.
      if (!callRecord(row, 1, record)) return false;
      byId.emplace(std::stoll(row[0]), std::move(record));
    }
  } catch (...) {
    return false;
  }
  // In the order asked for; a call deleted meanwhile is left out.
  for (const std::int64_t id : ids) {
    const auto found = byId.find(id);
    if (found != byId.end()) records.push_back(std::move(found->second));
  }
  return true;
}

bool TDMCallStore::GetCallInfoByCardId(const std::string& cardNumber, std::int32_t callType, std::string& text) {
  // Kinds 4 and 5 share one conversation, so asking for either reads both. Any other kind reads
  // only its own rows.
  const bool conversation = callType == 4 || callType == 5;
  const std::string card = Utf8ToGbk(cardNumber);
  text.clear();
  auto guard = m_cashier.Lock();
  std::vector<SqlRow> rows;
  const bool ok =
      conversation
          ? m_cashier.Query("select Call_CardNumber,ComputerId,CallOrReturn_Text,CallOrReturn_Time,CallOrReturn "
                            "from Tb_Return_Call where Call_Type  in (4,5) and Call_CardNumber = ? "
                            "order by CallOrReturn_Time",
                            {card}, rows)
          : m_cashier.Query("select Call_CardNumber,ComputerId,CallOrReturn_Text,CallOrReturn_Time,CallOrReturn "
                            "from Tb_Return_Call where Call_Type  in (?) and Call_CardNumber = ? "
                            "order by CallOrReturn_Time",
                            {std::int64_t{callType}, card}, rows);
  if (!ok) return false;
  std::string out;
  for (const SqlRow& row : rows) {
    if (!out.empty()) out += ';';
    // Card and seat are stored as GBK and turned into UTF-8. The text is stored as UTF-8 and
    // turned into GBK before base64, so the reader decodes GBK bytes. Time and the 0 or 1 flag are
    // passed on as stored.
    out += GbkToUtf8(row[0]) + ',' + GbkToUtf8(row[1]) + ',' + base64Lines(Utf8ToGbk(row[2])) + ',' + row[3] + ',' +
           row[4];
  }
  text = std::move(out);
  if (conversation) {
    // Reading a conversation marks it taken; a failure here does not undo the read.
    m_cashier.Exec("update Tb_Client_Call set Call_Status=1 where Call_CardNumber =? and Call_Type in (4,5)", {card});
  }
  return true;
}

std::int32_t TDMCallStore::SetCallReturned(const std::string& callId, std::string& consoleName) {
  const std::string id = Utf8ToGbk(callId);
  // The lock and the transaction keep the check and the claim together, so of two callers on this
  // connection only the first gets 1.
  auto guard = m_cashier.Lock();
  TDbTransaction transaction(m_cashier);
  if (!transaction.Begun()) return -1;
  std::vector<SqlRow> rows;
  if (!m_cashier.Query("select Call_Id,Call_Return_ComputerId from Tb_Client_Call where Call_Id =? and Call_Status=1",
                       {id}, rows))
    return -1;
  // The call is already taken: nothing changes, the transaction is committed, and the name of the
  // console that took it is handed back.
  if (!rows.empty()) {
    if (!transaction.Commit()) return -1;
    consoleName = GbkToUtf8(rows.front()[1]);
    return 0;
  }
  // Claims the call by setting status 1 and this console's name, which later callers will receive.
  if (!m_cashier.Exec("update Tb_Client_Call set Call_Status=1,Call_Return_ComputerId=? where Call_Id =?",
                      {Utf8ToGbk(consoleName), id}))
    return -1;
  return transaction.Commit() ? 1 : -1;
}

}  // namespace quorvan::storage
