/*
 * Records seat protection errors and queues monitoring information for upload in the cashier
 * database. An error starts open with end time 0 and is closed by SetMonitorErrorEnd or
 * CloseOpenMonitorErrors. The readers select errors by that end time. Queue entries stay until
 * DeleteMonitorInfoSubmit removes them by id.
 */
#include "common/storage/TDMMonitorStore.h"

#include "common/storage/TDbValue.h"
#include "common/storage/TSqliteConnection.h"
#include "platform/Json.h"
#include "platform/TextCodec.h"

namespace quorvan::storage {

namespace {

using platform::GbkToUtf8;
using platform::Utf8ToGbk;

// Bound as the LIMIT in GetMonitorErrorList, so one call returns at most 50 errors.
constexpr std::int64_t kErrorListMax = 50;

}  // namespace

TDMMonitorStore::TDMMonitorStore(TSqliteConnection& cashier) : m_cashier(cashier) {}

bool TDMMonitorStore::AddMonitorError(const std::string& errorId, const std::string& pcName, const std::string& ip,
                                      std::int32_t beginTime) {
  // An EndTime of 0 marks the error as still open.
  return m_cashier.Exec("insert into  Tb_MonitorError (ErrorId,PcName,Ip,BeginTime,EndTime) values(?,?,?,?,0)",
                        {Utf8ToGbk(errorId), Utf8ToGbk(pcName), Utf8ToGbk(ip), std::int64_t{beginTime}});
}

bool TDMMonitorStore::SetMonitorErrorEnd(const std::string& errorId, std::int32_t endTime) {
  return m_cashier.Exec("update Tb_MonitorError set EndTime = ? where ErrorId =?",
                        {std::int64_t{endTime}, Utf8ToGbk(errorId)});
}

bool TDMMonitorStore::CloseOpenMonitorErrors() {
  // The end time 1 makes these rows stop matching EndTime = 0.
  return m_cashier.Exec("update Tb_MonitorError set EndTime = 1 where EndTime = 0");
}

bool TDMMonitorStore::GetOpenMonitorErrors(std::vector<std::string>& entries) {
  std::vector<SqlRow> rows;
  if (!m_cashier.Query("select ErrorId,PcName from Tb_MonitorError where EndTime = 0", {}, rows) || rows.empty())
    return false;
  for (const SqlRow& row : rows) entries.push_back(GbkToUtf8(row[0]) + '=' + GbkToUtf8(row[1]));
  return true;
}

bool TDMMonitorStore::GetMonitorErrorList(std::int32_t since, std::vector<std::string>& entries) {
  std::vector<SqlRow> rows;
  // The time is exclusive: an error that began exactly at since is not listed. Rows come oldest
  // first.
  if (!m_cashier.Query("select ErrorId,PcName,Ip,BeginTime,EndTime from Tb_MonitorError where BeginTime >? "
                       "order by BeginTime LIMIT ?",
                       {std::int64_t{since}, kErrorListMax}, rows) ||
      rows.empty())
    return false;
  // Entries are built in a separate list and appended at the end, so a row that does not convert
  // leaves entries as it was.
  std::vector<std::string> built;
  for (const SqlRow& row : rows) {
    std::int32_t begin = 0, end = 0;
    // BeginTime must read as a number; an empty EndTime is accepted.
    if (!TDbValue::ToInt32(row[3], begin) || !TDbValue::ToInt32OrEmpty(row[4], end)) return false;
    built.push_back(platform::JsonObjectWriter()
                        .add("errorid", std::string_view(GbkToUtf8(row[0])))
                        .add("pcname", std::string_view(GbkToUtf8(row[1])))
                        .add("ip", std::string_view(GbkToUtf8(row[2])))
                        .add("begintime", begin)
                        .add("endtime", end)
                        .str());
  }
  entries.insert(entries.end(), built.begin(), built.end());
  return true;
}

bool TDMMonitorStore::AddMonitorInfoSubmit(const std::string& id, const std::string& info, std::int32_t type) {
  return m_cashier.Exec(
      "insert into  Tb_MonitorInfo_Submit (MonitorInfo_Id,MonitorInfo_Type,MonitorInfo_Info,IsSubmit) "
      "values(?,?,?,0)",
      {Utf8ToGbk(id), std::int64_t{type}, Utf8ToGbk(info)});
}

bool TDMMonitorStore::GetMonitorInfoSubmitList(std::vector<TMonitorSubmitItem>& entries) {
  std::vector<SqlRow> rows;
  if (!m_cashier.Query("select MonitorInfo_Id,MonitorInfo_Type,MonitorInfo_Info from Tb_MonitorInfo_Submit", {},
                       rows) ||
      rows.empty())
    return false;
  std::vector<TMonitorSubmitItem> built;
  for (const SqlRow& row : rows) {
    TMonitorSubmitItem item;
    if (!TDbValue::ToInt32(row[1], item.type)) return false;
    // Id and information are joined by '='; the type is carried in its own field.
    item.text = GbkToUtf8(row[0]) + '=' + GbkToUtf8(row[2]);
    built.push_back(std::move(item));
  }
  // Appended only after every row has converted, so a failure leaves entries untouched.
  entries.insert(entries.end(), built.begin(), built.end());
  return true;
}

bool TDMMonitorStore::DeleteMonitorInfoSubmit(const std::string& id) {
  return m_cashier.Exec("delete from Tb_MonitorInfo_Submit where MonitorInfo_Id =?", {Utf8ToGbk(id)});
}

}  // namespace quorvan::storage
