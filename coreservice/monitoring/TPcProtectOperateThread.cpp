/*
 * Runs the protection pass. A starter thread hands the whole protection table to the store as jobs
 * once the previous pass is done, and six worker threads each take jobs by their own index, probe
 * the job's address and move its row between statuses 0, -1 and 2. In status 0, an address that
 * answers on detectionNum checks spaced detectionMin minutes apart opens an anomaly, which has
 * storage, console, voice and upload effects. In status -1 or 2, an address that fails two probes
 * returns the row to 0, and -1 also closes its anomaly. All state the threads share lives in the
 * store.
 */
#include "coreservice/monitoring/TPcProtectOperateThread.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/billing/TPcProtectSteps.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/monitoring/TMonitorInfoList.h"
#include "coreservice/monitoring/TMonitorRecords.h"
#include "coreservice/voice/TVoiceLink.h"
#include "platform/Json.h"

#include <algorithm>
#include <vector>

namespace quorvan::core {

namespace {
constexpr std::int32_t kUploadAddExpLog = 2;
constexpr std::size_t kVoiceIdChars = 30;  // the record's identifier field
}

// minuteSeconds is raised to at least 1, so a zero or negative value still gives a positive probe
// interval; the console sender captures links by reference, which relies on links outliving this
// object.
TPcProtectOperateThreads::TPcProtectOperateThreads(TMonitorInfoList& store, TConfigCSList& config,
                                                   storage::TDMOperate* storage, std::shared_ptr<IPcProber> prober,
                                                   IProtectPassLinks& links, std::int64_t minuteSeconds)
    : m_store(store), m_config(config), m_storage(storage), m_prober(std::move(prober)),
      m_links(links), m_minuteSeconds(std::max<std::int64_t>(1, minuteSeconds)),
      m_sendToConsoles([&links](const std::string& packet) { links.SendToConsoles(packet); }) {}

TPcProtectOperateThreads::~TPcProtectOperateThreads() { Stop(); }

void TPcProtectOperateThreads::Start() {
  m_starter.Start(kStarterTickMs, [this] { StartPass(); });
  for (int i = 0; i < kWorkers; ++i) {
    // Each worker's sleep comes from Paced, fed by whether jobs remain, so workers run at
    // kWorkerTickMs pace only while the pass has work.
    m_workers[i].StartTimed(kWorkerTickMs, [this, i] {
      WorkerTick(i);
      return TTickThread::Paced(m_store.HasProtectJob(), kWorkerTickMs);
    });
  }
}

void TPcProtectOperateThreads::Stop() {
  m_starter.Stop();
  for (auto& worker : m_workers) worker.Stop();
}

bool TPcProtectOperateThreads::StartPass() {
  // A new pass starts only while the switch is 2 and the store reports the last pass done, so two
  // passes never overlap.
  if (m_config.GetConfigInfo().ProtectInfo.OPEN_START != 2 || !m_store.IsProtectPassDone()) return false;
  m_store.SetProtectJobs(m_store.GetProtectTable());
  return true;
}

bool TPcProtectOperateThreads::enabled() {
  // With a fail count above kMaxFailures (3), a billing link state other than 1 or a null prober,
  // every worker only drains its jobs.
  return m_prober && m_config.GetConfigInfo().ProtectInfo.OPEN_START == 2 && m_links.BillingLinkState() == 1 && m_store.GetProtectFailCount() <= kMaxFailures;
}

// A PC counts as gone only when both probes, kRecheckMs apart, fail; a stop during the wait
// reports alive, so the caller leaves the row as it is.
bool TPcProtectOperateThreads::probeTwice(int index, const std::string& ip) {
  if (m_prober->IsIpAlive(ip)) return true;
  if (m_workers[index].Pause(kRecheckMs)) return true;  // stopping: change nothing
  return m_prober->IsIpAlive(ip);
}

common::TVoicePlayRec TPcProtectOperateThreads::AlertRecord(const std::string& joinedWaves, std::uint8_t callVolume) {
  common::TVoicePlayRec rec;
  // The generated identifier is cut to its first kVoiceIdChars (30) characters.
  rec.id = common::NewUniqueId(kAlertPrefix).substr(0, kVoiceIdChars);
  rec.playPriority = kAlertPriority;
  rec.playType = kAlertPlayType;
  rec.isBreak = 0;
  rec.volume = callVolume;
  rec.playInfo = TVoiceLink::PlayGroup(3, joinedWaves, std::string(), kAlertPauseMs);
  return rec;
}

bool TPcProtectOperateThreads::OpenAnomaly(const std::string& pcName, const std::string& ip, std::int32_t t) {
  const std::string id = common::NewUniqueId("PRI");
  // The store refuses when the row changed meanwhile; then no status, storage record, console
  // packet, alert or upload follows.
  if (!m_store.SetProtectCheck(pcName, id, 0, t, -1, 0)) return false;
  // The status packet goes to the consoles only when SetPcProtectStatus reports a change.
  if (m_store.SetPcProtectStatus(pcName, -1)) TPcProtectSteps::SendProtectState(m_sendToConsoles, pcName, -1);
  if (m_storage) m_storage->AddMonitorError(id, pcName, ip, t);
  platform::JsonObjectWriter json;
  json.add("errorid", id).add("pcname", pcName).add("ip", ip).add("begintime", t).add("endtime", 0);
  m_links.SendToConsoles(TMonitorRecords::JsonRecord(common::MSG_CON_PC_ERROR_ADD, json.str()));
  const TConfigInfo config = m_config.GetConfigInfo();
  if (config.ProtectInfo.VOICE_START == 2) {
    // The waves are the opening wave, the PC name's waves and the closing wave, each prefixed with
    // the voice type folder. For example, type "V" with waves a.wav and b.wav joins to
    // "V\a.wav|V\b.wav".
    std::vector<std::string> waves{"工作人员请注意.wav"};
    common::PcNameToWavList(pcName, config.CurrentInfo.BROADCAST_TYPE, config.CurrentInfo.BROADCAST_NUMBER_TYPE,
                            config.CurrentInfo.BROADCAST_FILTER_VALUE, waves);
    waves.push_back("计费异常.wav");
    std::string joined;
    for (const auto& wave : waves) {
      if (!joined.empty()) joined += '|';
      joined += config.CurrentInfo.BROADCAST_VOIC_TYPE + "\\" + wave;
    }
    m_links.SendAlert(AlertRecord(joined, TConfigCSList::CallVolumeOf(m_config.GetVolumes())));
  }
  platform::JsonObjectWriter upload;
  upload.add("errorid", id)
      .add("pcname", pcName)
      .add("ip", ip)
      .add("begintime", static_cast<std::int64_t>(t) - common::kCafeUtcOffsetSeconds)
      .add("endtime", 0);
  TPcProtectSteps::AddUpload(m_storage, m_store, "[" + upload.str() + "]", kUploadAddExpLog);
  return true;
}

// A disabled worker still takes and drops its job so the pass drains and the starter can begin the
// next one.
bool TPcProtectOperateThreads::WorkerTick(int index) {
  TMonitorProtectJob job;
  if (!enabled()) {
    m_store.TakeProtectJob(index, job);  // dropped
    return false;
  }
  // Jobs with no address or a LockStatus of 1 are consumed without a probe.
  if (!m_store.TakeProtectJob(index, job) || job.Ip.empty() || job.LockStatus == 1) return false;
  const auto t = static_cast<std::int32_t>(common::LocalSecondsAsUtc(m_config.GetNowTime()));
  const TConfigInfo config = m_config.GetConfigInfo();
  // The settings cannot go below 2 minutes or 3 checks.
  const std::int32_t detectionMin = std::max(config.ProtectInfo.DETECTION_MIN, 2);
  const std::int32_t detectionNum = std::max(config.ProtectInfo.DETECTION_NUM, 3);
  switch (job.Status) {
    case 0: {
      // With detectionMin 2 and minuteSeconds 60, nothing happens until 120 seconds after
      // LastTime, and the job still counts as handled.
      if (t - job.LastTime < detectionMin * m_minuteSeconds) return true;
      if (m_prober->IsIpAlive(job.Ip)) {
        // Each answering probe raises the count. With detectionNum 3, counts 1 and 2 are stored
        // and the third answer opens the anomaly, while a silent probe resets the count to 0.
        const std::int32_t checks = job.CheckNum + 1;
        if (checks < detectionNum) {
          m_store.SetProtectCheck(job.PcName, job.ErrorId, checks, t, 0, 0);
        } else {
          OpenAnomaly(job.PcName, job.Ip, t);
        }
      } else {
        m_store.SetProtectCheck(job.PcName, job.ErrorId, 0, t, 0, 0);
      }
      return true;
    }
    case -1: {
      if (probeTwice(index, job.Ip)) return true;
      // If the store refuses the change, the row moved on meanwhile and nothing more is done.
      if (!m_store.SetProtectCheck(job.PcName, std::string(), 0, t, 0, -1)) return true;
      if (m_store.SetPcProtectStatus(job.PcName, 0)) TPcProtectSteps::SendProtectState(m_sendToConsoles, job.PcName, 0);
      // Only a job that carries an anomaly identifier closes one.
      if (!job.ErrorId.empty()) {
        TPcProtectSteps::CloseAnomaly(m_storage, m_store, m_sendToConsoles, job.ErrorId, job.PcName, t);
      }
      return true;
    }
    case 2: {
      if (probeTwice(index, job.Ip)) return true;
      // The status packet is sent only when both the check and the status change were accepted.
      if (m_store.SetProtectCheck(job.PcName, std::string(), 0, t, 0, 2) && m_store.SetPcProtectStatus(job.PcName, 0)) {
        TPcProtectSteps::SendProtectState(m_sendToConsoles, job.PcName, 0);
      }
      return true;
    }
    default:
      return true;
  }
}

}  // namespace quorvan::core
