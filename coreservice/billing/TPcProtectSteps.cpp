/*
 * Builds the console JSON packets for PC protection and for closing an anomaly, stores and queues
 * monitoring uploads, and splits the comma-separated exclusion list. Each function works only on
 * its arguments and on the process-wide sequence and identifier sources.
 */
#include "coreservice/billing/TPcProtectSteps.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "platform/Json.h"

#include <algorithm>
#include <cctype>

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
  // With null storage the end time is not kept, but the consoles and the upload queue still hear
  // of the closing.
  if (storage) storage->SetMonitorErrorEnd(errorId, t);
  if (sendToConsoles) {
    platform::JsonObjectWriter json;
    json.add("errorid", errorId).add("pcname", pcName).add("endtime", t);
    sendToConsoles(JsonPacket(common::MSG_CON_PC_ERROR_END, json.str()));
  }
  platform::JsonObjectWriter upload;
  // The upload's end time is the store seconds the consoles get, shifted back by
  // kCafeUtcOffsetSeconds.
  upload.add("errorid", errorId).add("pcname", pcName).add("endtime", static_cast<std::int64_t>(t) - common::kCafeUtcOffsetSeconds);
  AddUpload(storage, monitor, "[" + upload.str() + "]", kUploadUpdateExpLog);
}

std::vector<std::string> TPcProtectSteps::HlIpListItems(std::string_view list) {
  std::vector<std::string> items;
  std::size_t start = 0;
  // The <= lets a trailing comma yield one more empty item, which the trim then drops. For
  // example, " a, b ,,c " gives A, B, C.
  while (start <= list.size()) {
    const std::size_t comma = list.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? list.size() : comma;
    std::string_view item = list.substr(start, end - start);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) item.remove_prefix(1);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) item.remove_suffix(1);
    if (!item.empty()) {
      std::string upper(item);
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      items.push_back(std::move(upper));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

bool TPcProtectSteps::IsInHlIpList(std::string_view list, std::string_view name) {
  const std::vector<std::string> wanted = HlIpListItems(name);
  // The name is split like the list, so case and surrounding blanks do not matter. A name that
  // yields no item, or more than one (as "a,b" does), matches nothing.
  if (wanted.size() != 1) return false;
  const std::vector<std::string> items = HlIpListItems(list);
  return std::find(items.begin(), items.end(), wanted.front()) != items.end();
}

void TPcProtectSteps::AddUpload(storage::TDMOperate* storage, TMonitorInfoList& monitor, const std::string& info,
                                std::int32_t kind) {
  const std::string id = common::NewUniqueId("PWI");
  // The item is queued on the monitor even when storage is null, under the same new identifier as
  // the stored row.
  if (storage) storage->AddMonitorInfoSubmit(id, info, kind);
  monitor.AddUploadItem(id, info, kind);
}

}  // namespace quorvan::core
