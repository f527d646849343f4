#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvan::storage {

class TSqliteConnection;

// Seat PCs (Tb_PcList), one hardware text per seat (Tb_PcHardwareInfo) and the three texts
// cached from the web service (Tb_PcStatusInfo, Tb_PcHardwareConfigInfo, Tb_BarNoticeInfo) in
// Cashier.db. Every column here holds GBK; arguments and outputs are UTF-8. Any thread may
// call; each operation holds the cashier connection's lock for its database work. Lives inside
// TDMOperate and uses its connection.
class TDMPcStore {
 public:
  explicit TDMPcStore(TSqliteConnection& cashier);

  // Add does not look for an existing seat; the callers choose between add and update.
  bool AddPc(const std::string& pcName, const std::string& ip, const std::string& mac);
  // True also when the seat is not stored.
  bool UpdatePc(const std::string& pcName, const std::string& ip, const std::string& mac);
  bool DeletePc(const std::string& pcName);
  // Appends one entry per seat, {"pcname":'PC01',"ip":'192.168.1.21',"mac":''}, the name in
  // upper case; true only when at least one seat is stored.
  bool GetPcList(std::vector<std::string>& list);
  // Single-quoted JSON text of one value, as the seat entries carry it (readable by JsonRead).
  static std::string SingleQuoted(const std::string& text);

  bool AddPcHardwareInfo(const std::string& pcName, const std::string& info);
  bool UpdatePcHardwareInfo(const std::string& pcName, const std::string& info);
  bool DeletePcHardwareInfo(const std::string& pcName);
  // Appends every stored hardware text; true only when at least one is stored.
  bool GetPcHardwareInfoList(std::vector<std::string>& list);

  // The single-row caches: a save replaces the row in one transaction; a get leaves its
  // outputs unchanged and returns false when no row is stored.
  bool SavePcStatusInfo(const std::string& info);
  bool GetPcStatusInfo(std::string& info);
  bool SavePcHardwareConfigInfo(std::int32_t getTime, const std::string& info);
  bool GetPcHardwareConfigInfo(std::int32_t& getTime, std::string& info);
  bool SaveBarNoticeInfo(std::int32_t getTime, const std::string& info);
  bool GetBarNoticeInfo(std::int32_t& getTime, std::string& info);

 private:
  bool saveTimedRow(const char* deleteSql, const char* insertSql, std::int32_t getTime, const std::string& info);
  bool getTimedRow(const char* selectSql, std::int32_t& getTime, std::string& info);

  TSqliteConnection& m_cashier;
};

}  // namespace quorvan::storage
