#include "coreservice/billing/TPcProtectSteps.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "platform/Json.h"

namespace quorvan::core {

std::string TPcProtectSteps::JsonPacket(std::uint32_t code, const std::string& json) {
  common::TJsonTextRec rec;
  rec.text = json;
  return common::TPacketBuilder::MakeRec(code, rec);
}

std::string TPcProtectSteps::OpenSpace() { return std::to_string(common::NextSequence64()); }

void TPcProtectSteps::SendProtectState(const SendFn& sendToConsoles, const std::string& pcName,
                                       std::int32_t status) {
  if (!sendToConsoles) return;
  platform::JsonObjectWriter json;
  json.add("openspace", OpenSpace()).add("pcname", pcName).add("protectstatus", status);
  sendToConsoles(JsonPacket(common::MSG_CON_PC_PROTECT_STATE, json.str()));
}

void TPcProtectSteps::CloseAnomaly(storage::TDMOperate* storage, TMonitorInfoList& monitor,
                                   const SendFn& sendToConsoles, const std::string& errorId,
                                   const std::string& pcName, std::int32_t t) {
  if (storage) storage->SetMonitorErrorEnd(errorId, t);
  if (sendToConsoles) {
    platform::JsonObjectWriter json;
    json.add("errorid", errorId).add("pcname", pcName).add("endtime", t);
    sendToConsoles(JsonPacket(common::MSG_CON_PC_ERROR_END, json.str()));
  }
  platform::JsonObjectWriter upload;
  upload.add("errorid", errorId).add("pcname", pcName).add("endtime", static_cast<std::int64_t>(t) - common::kCafeUtcOffsetSeconds);
  AddUpload(storage, monitor, "[" + upload.str() + "]", kUploadUpdateExpLog);
}

void TPcProtectSteps::AddUpload(storage::TDMOperate* storage, TMonitorInfoList& monitor, const std::string& info,
                                std::int32_t kind) {
  const std::string id = common::NewUniqueId("PWI");
  if (storage) storage->AddMonitorInfoSubmit(id, info, kind);
  monitor.AddUploadItem(id, info, kind);
}

}  // namespace quorvan::core
