/*
 * Builds console records from monitoring data. Each method writes a JSON object with
 * platform::JsonObjectWriter and hands it to TPacketBuilder::MakeRec under a message code. PcAdd
 * takes its fields from a PC row, and Hardware picks them out of a seat's hardware JSON.
 */
#include "coreservice/monitoring/TMonitorRecords.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "platform/Json.h"

#include <cctype>

namespace quorvan::core {

std::string TMonitorRecords::JsonRecord(std::uint32_t code, const std::string& json) {
  return common::TPacketBuilder::MakeRec(code, common::TJsonTextRec{json});
}

std::string TMonitorRecords::PcAdd(const TMonitorPcRow& row, const std::string& openSpace) {
  platform::JsonObjectWriter json;
  json.add("openspace", openSpace)
      .add("pcname", row.PcName)
      .add("ip", row.Ip)
      .add("mac", row.Mac)
      .add("logintime", row.LoginTime)
      .add("onlinestatus", row.OnLineStatus)
      .add("protectstatus", row.ProtectStatus);
  return JsonRecord(common::MSG_CON_PC_ADD, json.str());
}

std::string TMonitorRecords::Hardware(const std::string& pcName, const std::string& hardwareJson) {
  Json::Value info;
  // Text that does not parse, or parses to anything but an object, counts as an empty object, so
  // every field below comes out empty instead of failing.
  if (!platform::JsonRead(hardwareJson, info) || !info.isObject()) info = Json::Value(Json::objectValue);
  // Only string values are taken: a number or a nested object under a key gives an empty field.
  const auto text = [&](const char* key) {
    const Json::Value& value = info[key];
    return value.isString() ? value.asString() : std::string();
  };
  // Each byte goes through std::toupper, so a seat reporting "pc01" is sent as "PC01".
  std::string upper = pcName;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  platform::JsonObjectWriter json;
  // The seat's keys lose their "_name" suffix in the record; for example "cpu_name" is sent as
  // "cpu".
  json.add("pcname", upper)
      .add("cpu", text("cpu_name"))
      .add("mainboard", text("mainboard_name"))
      .add("ram", text("ram_name"))
      .add("gpu", text("gpu_name"))
      .add("display", text("display_name"))
      .add("harddisk", text("harddisk_name"))
      .add("network", text("network_name"))
      .add("camera", text("camera_name"));
  // Unlike JsonRecord, this wraps the text in a TFourPieceTextRec.
  return common::TPacketBuilder::MakeRec(common::MSG_CON_PC_HARDWARE,
                                         common::TFourPieceTextRec{json.str()});
}

}  // namespace quorvan::core
