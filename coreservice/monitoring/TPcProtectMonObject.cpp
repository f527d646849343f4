#include "coreservice/monitoring/TPcProtectMonObject.h"

#include "common/UPublic.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/billing/TPcProtectSteps.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "platform/Json.h"

#include <vector>

namespace quorvan::core {

namespace {
constexpr const char* kSource = "TPcProtectMonObject.Start";
constexpr std::int32_t kClosedAtStart = 1;
}  // namespace

TPcProtectMonObject::TPcProtectMonObject(TMonitorInfoList& store, TConfigCSList& config, storage::TDMOperate* storage,
                                         TPcProtectMonPorts ports)
    : m_store(store),
      m_storage(storage),
      m_log(std::move(ports.log)),
      m_pcList(store, config, storage, std::move(ports.getComputerList), ports.sendAll),
      m_post(store, config, storage, std::move(ports.post)),
      m_push(store, config, storage, std::move(ports.sendTo)),
      m_hardware(store, config, storage, std::move(ports.getHardWareList), ports.sendAll),
      m_status(store, config, storage, std::move(ports.getTemperatureList)),
      m_notice(store, config, storage, std::move(ports.getNotice), std::move(ports.dataFolder)),
      m_profile(store, config, storage, std::move(ports.getSysUrl), std::move(ports.download)),
      m_offline(store, config, ports.sendAll),
      m_billingList(store, config, storage, std::move(ports.sendToBilling), ports.sendAll),
      m_protect(store, config, storage, std::move(ports.prober),
                TPcProtectOperateThreads::Ports{ports.sendAll, std::move(ports.sendAlert),
                                                std::move(ports.billingLinkState)}) {}

TPcProtectMonObject::~TPcProtectMonObject() { Stop(); }

int TPcProtectMonObject::CloseOpenErrors(storage::TDMOperate& storage) {
  std::vector<std::string> entries;
  if (!storage.GetOpenMonitorErrors(entries)) return 0;
  if (!storage.CloseOpenMonitorErrors()) return 0;
  for (const auto& entry : entries) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    platform::JsonObjectWriter json;
    json.add("errorid", entry.substr(0, equals)).add("pcname", entry.substr(equals + 1)).add("endtime", kClosedAtStart);
    storage.AddMonitorInfoSubmit(common::NewUniqueId("PWI"), "[" + json.str() + "]",
                                 TPcProtectSteps::kUploadUpdateExpLog);
  }
  return static_cast<int>(entries.size());
}

void TPcProtectMonObject::Start(int tickMs) {
  if (m_storage) {
    try {
      const int closed = CloseOpenErrors(*m_storage);
      if (closed > 0) log(0, std::to_string(closed) + " open anomalies of the last run closed");
      std::int32_t time = 0;
      std::string text;
      if (m_storage->GetPcHardwareConfigInfo(time, text)) m_store.SetHardwareProfile(time, text);
      time = 0;
      text.clear();
      if (m_storage->GetBarNoticeInfo(time, text)) m_store.SetBarNotice(time, text);
    } catch (const std::exception& e) {
      log(1, e.what());
    }
  }
  m_store.SetProtectWorkerCount(6);
  m_pcList.Start(tickMs);
  m_post.Start(tickMs);
  m_push.Start(tickMs);
  m_hardware.Start();
  m_status.Start();
  m_notice.Start(tickMs);
  m_profile.Start(tickMs);
  m_offline.Start(tickMs);
  m_billingList.Start();
  m_protect.Start();
}

void TPcProtectMonObject::Stop() {
  m_pcList.Stop();
  m_post.Stop();
  m_push.Stop();
  m_hardware.Stop();
  m_status.Stop();
  m_notice.Stop();
  m_profile.Stop();
  m_offline.Stop();
  m_billingList.Stop();
  m_protect.Stop();
}

void TPcProtectMonObject::log(int level, const std::string& text) {
  if (m_log) m_log(level, kSource, text);
}

}  // namespace quorvan::core
