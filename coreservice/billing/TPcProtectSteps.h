#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::storage {
class TDMOperate;
}

namespace quorvan::core {

class TMonitorInfoList;

// Steps of the seat-PC protection that several handlers share: the console records of the
// monitoring store (a JSON object in one ShortString[255]) and the closing of a billing anomaly.
// Stateless; callable from any thread.
class TPcProtectSteps {
 public:
  using SendFn = std::function<void(const std::string& packet)>;
  static constexpr std::int32_t kUploadUpdateExpLog = 3;
  static constexpr std::int32_t kUploadUpdateComputerList = 1;

  // A 264-byte console packet carrying json.
  static std::string JsonPacket(std::uint32_t code, const std::string& json);
  // The "openspace" value of a console record: a new process-wide sequence number as text.
  static std::string OpenSpace();
  // Tells every console the protection status of pcName (0x20334 record).
  static void SendProtectState(const SendFn& sendToConsoles, const std::string& pcName, std::int32_t status);

  // Closes anomaly errorId of pcName at time t (store seconds): the end time stored, 0x20336 to
  // every console, an upload of kind 3 stored and queued. storage may be null (not stored).
  static void CloseAnomaly(storage::TDMOperate* storage, TMonitorInfoList& monitor, const SendFn& sendToConsoles,
                           const std::string& errorId, const std::string& pcName, std::int32_t t);

  // The items of the exclusion list HL_IPLIST: split at commas, trimmed, upper case, empty ones
  // left out. Every membership test of the list goes through here.
  static std::vector<std::string> HlIpListItems(std::string_view list);
  static bool IsInHlIpList(std::string_view list, std::string_view name);

  // Stores and queues one upload (a new "PWI" identifier); storage may be null.
  static void AddUpload(storage::TDMOperate* storage, TMonitorInfoList& monitor, const std::string& info,
                        std::int32_t kind);
};

}  // namespace quorvan::core
