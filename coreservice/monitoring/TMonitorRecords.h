#pragma once

#include <cstdint>
#include <string>

namespace quorvan::core {

struct TMonitorPcRow;

// The console records of the monitoring store: complete packets ready for
// TTCPServerObject::SendData. JSON texts are given in UTF-8; the records carry them in GBK.
class TMonitorRecords {
 public:
  // A 264-byte record carrying json (cut to 255 bytes).
  static std::string JsonRecord(std::uint32_t code, const std::string& json);
  // MSG_CON_PC_ADD for one row of the PC table.
  static std::string PcAdd(const TMonitorPcRow& row, const std::string& openSpace);
  // MSG_CON_PC_HARDWARE (1,032 bytes, the text cut to 1,020 bytes) from a seat's hardware JSON.
  static std::string Hardware(const std::string& pcName, const std::string& hardwareJson);
};

}  // namespace quorvan::core
