#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::storage {

class TSqliteConnection;

// One entry of the monitoring upload queue: "id=information" with the entry's type attached.
struct TMonitorSubmitItem {
  std::string text;
  std::int32_t type = 0;
};

// Protection errors of seats (Tb_MonitorError) and the monitoring upload queue
// (Tb_MonitorInfo_Submit) in Cashier.db. Each operation is one statement under the cashier
// connection's lock; any thread may call. Text columns hold GBK; texts in and out are UTF-8.
class TDMMonitorStore {
 public:
  explicit TDMMonitorStore(TSqliteConnection& cashier);

  bool AddMonitorError(const std::string& errorId, const std::string& pcName, const std::string& ip,
                       std::int32_t beginTime);
  bool SetMonitorErrorEnd(const std::string& errorId, std::int32_t endTime);
  // Closes every open error with the end time 1.
  bool CloseOpenMonitorErrors();
  // Appends "errorId=pcName" per open error; true only when at least one was found.
  bool GetOpenMonitorErrors(std::vector<std::string>& entries);
  // Appends the JSON text of each of the 50 oldest errors begun after the time; true only when
  // at least one was found.
  bool GetMonitorErrorList(std::int32_t since, std::vector<std::string>& entries);
  bool AddMonitorInfoSubmit(const std::string& id, const std::string& info, std::int32_t type);
  // Appends every queued entry in storage order; true only when at least one was found.
  bool GetMonitorInfoSubmitList(std::vector<TMonitorSubmitItem>& entries);
  // Removes every entry with the id.
  bool DeleteMonitorInfoSubmit(const std::string& id);

 private:
  TSqliteConnection& m_cashier;
};

}  // namespace quorvan::storage
