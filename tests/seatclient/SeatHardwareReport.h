#pragma once

#include "common/storage/TDMOperate.h"
#include "platform/Json.h"
#include "SeatProgramRig.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quorvan::test {

// Starts the seat's hardware host with the seat (the cafe's configuration asks for it).
inline void OpenHardwareHostAtStart(SeatProgramRig& rig) {
  std::string config = SeatProgramRig::DefaultConfig(rig.siteUrl());
  config.insert(config.rfind('}'), R"(,"HW":{"OPEN_START":2})");
  rig.options().configDocument = config;
}

// The hardware report the core's store keeps for pcName; null when none.
inline Json::Value StoredHardwareReport(const std::filesystem::path& coreFolder, const std::string& pcName) {
  storage::TDMOperate store(coreFolder / "Cashier.db", coreFolder / "Music.db");
  std::vector<std::string> list;
  if (!store.Create() || !store.GetPcHardwareInfoList(list)) return {};
  for (const auto& text : list) {
    Json::Value json;
    if (platform::JsonRead(text, json) && json.isObject() && json["pcname"].asString() == pcName) return json;
  }
  return {};
}

}  // namespace quorvan::test
