/*
 * Keeps the cashier database's seat list, per-seat hardware texts and three single-row caches,
 * converting every text between the callers' UTF-8 and the GBK stored in the columns. Writes to
 * the seat and hardware tables are single statements keyed by PcName. Each cache is replaced by a
 * delete and an insert inside one transaction under the connection's lock. Readers append to the
 * caller's vector, or fill outputs only after a row has been read and parsed, so a failed or empty
 * read leaves earlier outputs as they were.
 */
#include "common/storage/TDMPcStore.h"

#include "common/storage/TDbTransaction.h"
#include "common/storage/TDbValue.h"
#include "common/storage/TSqliteConnection.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"

namespace quorvan::storage {

namespace {

// Every text crosses here: arguments go to GBK before binding and column values come back to
// UTF-8, so no GBK bytes reach the callers.
std::string gbk(const std::string& text) { return platform::Utf8ToGbk(text); }
std::string utf8(const std::string& text) { return platform::GbkToUtf8(text); }

// Changes only the bytes a to z, so multibyte UTF-8 sequences pass unchanged; "pc01" becomes
// "PC01".
std::string upperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

TDMPcStore::TDMPcStore(TSqliteConnection& cashier) : m_cashier(cashier) {}

bool TDMPcStore::AddPc(const std::string& pcName, const std::string& ip, const std::string& mac) {
  return m_cashier.Exec("insert into  Tb_PcList (PcName,Ip,Mac) values(?,?,?)", {gbk(pcName), gbk(ip), gbk(mac)});
}

bool TDMPcStore::UpdatePc(const std::string& pcName, const std::string& ip, const std::string& mac) {
  return m_cashier.Exec("update Tb_PcList set Ip = ?,Mac = ? where PcName =?", {gbk(ip), gbk(mac), gbk(pcName)});
}

bool TDMPcStore::DeletePc(const std::string& pcName) {
  return m_cashier.Exec("delete from Tb_PcList where PcName =?", {gbk(pcName)});
}

std::string TDMPcStore::SingleQuoted(const std::string& text) {
  // The entry's reader takes JSON with single-quoted texts. Inside such a text the JSON escapes
  // apply, an unescaped double quote would end it early and a doubled single quote would not
  // parse at all, so the value is escaped as JSON and its single quotes written as \u0027.
  const std::string quoted = platform::JsonQuote(text);
  std::string out = "'";
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] == '\'')
      out += "\\u0027";
    else
      out += quoted[i];
  }
  out += '\'';
  return out;
}

bool TDMPcStore::GetPcList(std::vector<std::string>& list) {
  std::vector<SqlRow> rows;
  if (!m_cashier.Query("select PcName,Ip,Mac from Tb_PcList", {}, rows)) return false;
  for (const SqlRow& row : rows) {
    // Only the name is upper-cased, and only after decoding, so seats stored in either case list
    // alike; ip and mac keep their stored text.
    list.push_back("{\"pcname\":" + SingleQuoted(upperAscii(utf8(row[0]))) + ",\"ip\":" + SingleQuoted(utf8(row[1])) +
                   ",\"mac\":" + SingleQuoted(utf8(row[2])) + "}");
  }
  // The list is appended to, not cleared. An empty table returns false although the query worked,
  // so the result alone does not tell it apart from a read failure.
  return !rows.empty();
}

bool TDMPcStore::AddPcHardwareInfo(const std::string& pcName, const std::string& info) {
  return m_cashier.Exec("insert into  Tb_PcHardwareInfo (PcName,Info) values(?,?)", {gbk(pcName), gbk(info)});
}

bool TDMPcStore::UpdatePcHardwareInfo(const std::string& pcName, const std::string& info) {
  return m_cashier.Exec("update Tb_PcHardwareInfo set Info = ? where PcName =?", {gbk(info), gbk(pcName)});
}

bool TDMPcStore::DeletePcHardwareInfo(const std::string& pcName) {
  return m_cashier.Exec("delete from Tb_PcHardwareInfo where PcName =?", {gbk(pcName)});
}

bool TDMPcStore::GetPcHardwareInfoList(std::vector<std::string>& list) {
  std::vector<SqlRow> rows;
  if (!m_cashier.Query("select Info from Tb_PcHardwareInfo", {}, rows)) return false;
  for (const SqlRow& row : rows) list.push_back(utf8(row[0]));
  return !rows.empty();
}

bool TDMPcStore::SavePcStatusInfo(const std::string& info) {
  // The lock is taken before the transaction opens, so the transaction object is destroyed first
  // and ends while the lock is still held; an early return skips Commit.
  auto guard = m_cashier.Lock();
  TDbTransaction transaction(m_cashier);
  if (!transaction.Begun()) return false;
  if (!m_cashier.Exec("delete from Tb_PcStatusInfo")) return false;
  // The insert names no columns and binds one value, so it relies on Tb_PcStatusInfo having
  // exactly one column.
  if (!m_cashier.Exec("insert into Tb_PcStatusInfo values(?)", {gbk(info)})) return false;
  return transaction.Commit();
}

bool TDMPcStore::GetPcStatusInfo(std::string& info) {
  std::vector<SqlRow> rows;
  if (!m_cashier.Query("select Info from Tb_PcStatusInfo", {}, rows) || rows.empty()) return false;
  info = utf8(rows.front()[0]);
  return true;
}

// Shared by the two timed caches: the delete empties the table and the insert writes GetTime then
// Info, so a successful save leaves exactly one row.
bool TDMPcStore::saveTimedRow(const char* deleteSql, const char* insertSql, std::int32_t getTime,
                              const std::string& info) {
  auto guard = m_cashier.Lock();
  TDbTransaction transaction(m_cashier);
  if (!transaction.Begun()) return false;
  if (!m_cashier.Exec(deleteSql)) return false;
  if (!m_cashier.Exec(insertSql, {std::int64_t{getTime}, gbk(info)})) return false;
  return transaction.Commit();
}

bool TDMPcStore::getTimedRow(const char* selectSql, std::int32_t& getTime, std::string& info) {
  std::vector<SqlRow> rows;
  if (!m_cashier.Query(selectSql, {}, rows) || rows.empty()) return false;
  // Parsed into a local first, so a GetTime that is not a valid 32-bit integer returns false with
  // both outputs unchanged.
  std::int32_t time = 0;
  if (!TDbValue::ToInt32(rows.front()[0], time)) return false;
  getTime = time;
  info = utf8(rows.front()[1]);
  return true;
}

bool TDMPcStore::SavePcHardwareConfigInfo(std::int32_t getTime, const std::string& info) {
  return saveTimedRow("delete from Tb_PcHardwareConfigInfo ", "insert into Tb_PcHardwareConfigInfo values(?,?)",
                      getTime, info);
}

bool TDMPcStore::GetPcHardwareConfigInfo(std::int32_t& getTime, std::string& info) {
  return getTimedRow("select GetTime,Info from Tb_PcHardwareConfigInfo", getTime, info);
}

bool TDMPcStore::SaveBarNoticeInfo(std::int32_t getTime, const std::string& info) {
  return saveTimedRow("delete from Tb_BarNoticeInfo", "insert into Tb_BarNoticeInfo values(?,?)", getTime, info);
}

bool TDMPcStore::GetBarNoticeInfo(std::int32_t& getTime, std::string& info) {
  return getTimedRow("select GetTime,Info from Tb_BarNoticeInfo", getTime, info);
}

}  // namespace quorvan::storage
