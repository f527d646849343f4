/*
 * Builds the monitoring threads over one shared store, config and storage, routing every fetch and
 * send callback to the links object. Start first settles the last run. It closes anomalies still
 * open and queues their closings for upload, and it loads the stored hardware profile and notice
 * page into the store. Only then does it start each thread. Stop stops them all, and the
 * destructor calls Stop, so the threads end with the object that owns them.
 */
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
// The end time recorded for anomalies closed at start-up.
constexpr std::int32_t kClosedAtStart = 1;
}  // namespace

TPcProtectMonObject::TPcProtectMonObject(TMonitorInfoList& store, TConfigCSList& config, storage::TDMOperate* storage,
                                         IPcProtectMonLinks& links, std::shared_ptr<IPcProber> prober,
                                         std::filesystem::path dataFolder, std::int64_t onlineListSeconds,
                                         std::int64_t seatSilentSeconds, std::int64_t probeMinuteSeconds)
    : m_store(store),
      m_storage(storage),
      m_links(links),
      m_pcList(store, config, storage, [&links](std::string& reply) { return links.GetComputerList(reply); },
               [&links](const std::string& packet) { links.SendToConsoles(packet); }),
      m_post(store, config, storage,
             [&links](std::int32_t kind, const std::string& info, std::string& reply) {
               return links.PostUpload(kind, info, reply);
             }),
      m_push(store, config, storage,
             [&links](int connNo, std::int64_t handle, int port, const std::string& ip, const std::string& packet) {
               links.SendToConsole(connNo, handle, port, ip, packet);
             },
             [&links](int connNo, std::int64_t handle) { return links.ConsoleConnected(connNo, handle); }),
      m_hardware(store, config, storage, [&links](std::string& reply) { return links.GetHardWareList(reply); },
                 [&links](const std::string& packet) { links.SendToConsoles(packet); }),
      m_status(store, config, storage, [&links](std::string& reply) { return links.GetTemperatureList(reply); }),
      m_notice(store, config, storage, [&links](std::string& reply) { return links.GetNotice(reply); },
               std::move(dataFolder)),
      m_profile(store, config, storage, [&links](std::string& reply) { return links.GetSysUrl(reply); },
                [&links](const std::string& url, std::string& text) { return links.DownloadProfile(url, text); }),
      m_offline(store, config, [&links](const std::string& packet) { links.SendToConsoles(packet); },
                seatSilentSeconds),
      m_billingList(store, config, storage, [&links](const std::string& packet) { links.SendToBilling(packet); },
                    [&links](const std::string& packet) { links.SendToConsoles(packet); }, onlineListSeconds),
      m_protect(store, config, storage, std::move(prober), links, probeMinuteSeconds) {}

TPcProtectMonObject::~TPcProtectMonObject() { Stop(); }

int TPcProtectMonObject::CloseOpenErrors(storage::TDMOperate& storage) {
  std::vector<std::string> entries;
  // Entries are read before they are closed; a failed read or close queues nothing and returns 0.
  if (!storage.GetOpenMonitorErrors(entries)) return 0;
  if (!storage.CloseOpenMonitorErrors()) return 0;
  for (const auto& entry : entries) {
    const std::size_t equals = entry.find('=');
    // Each entry is split at its first '=' into error id and PC name, so "E7=PC01" gives E7 and
    // PC01; an entry without '=' is skipped yet still counted in the return value.
    if (equals == std::string::npos) continue;
    platform::JsonObjectWriter json;
    json.add("errorid", entry.substr(0, equals)).add("pcname", entry.substr(equals + 1)).add("endtime", kClosedAtStart);
    // Queues a one-element JSON array, kind kUploadUpdateExpLog, under a new id.
    storage.AddMonitorInfoSubmit(common::NewUniqueId("PWI"), "[" + json.str() + "]",
                                 TPcProtectSteps::kUploadUpdateExpLog);
  }
  return static_cast<int>(entries.size());
}

void TPcProtectMonObject::Start(int tickMs) {
  if (m_storage) {
    // A storage exception is logged at level 1 and the threads start anyway.
    try {
      const int closed = CloseOpenErrors(*m_storage);
      if (closed > 0) log(0, std::to_string(closed) + " open anomalies of the last run closed");
      std::int32_t time = 0;
      std::string text;
      if (m_storage->GetPcHardwareConfigInfo(time, text)) m_store.SetHardwareProfile(time, text);
      // Cleared so the notice read starts from the same empty values as the profile read.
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
  // These four run at their own periods; only the others take tickMs.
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
  m_links.LogLine(level, kSource, text);
}

}  // namespace quorvan::core
