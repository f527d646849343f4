#include "coreservice/monitoring/TLinkStatusTimers.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TShortTextRec.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/config/TConfigCSList.h"
#include "platform/Clock.h"
#include "platform/Json.h"

#include <QTimer>

#include <exception>

namespace quorvan::core {

namespace {
std::int32_t valueOf(const std::function<std::int32_t()>& fn, std::int32_t fallback) { return fn ? fn() : fallback; }
}  // namespace

TLinkStatusTimers::TLinkStatusTimers(Ports ports, QObject* parent) : QObject(parent), m_ports(std::move(ports)) {
  m_checkLink = new QTimer(this);
  m_showProtect = new QTimer(this);
  m_delete = new QTimer(this);
  connect(m_checkLink, &QTimer::timeout, this, [this] { Timer_CheckLinkTimer(); });
  connect(m_showProtect, &QTimer::timeout, this, [this] { Timer_ShowProtectTimer(); });
  connect(m_delete, &QTimer::timeout, this, [this] { Timer_DeleteTimer(); });
}

TLinkStatusTimers::~TLinkStatusTimers() { Stop(); }

void TLinkStatusTimers::Start() {
  m_checkLink->start(kCheckLinkMs);
  m_showProtect->start(kShowProtectMs);
  m_delete->start(kDeleteMs);
}

void TLinkStatusTimers::Stop() {
  m_checkLink->stop();
  m_showProtect->stop();
  m_delete->stop();
}

void TLinkStatusTimers::guarded(QTimer* timer, const char* source, const std::function<void()>& fn) {
  const bool wasActive = timer->isActive();
  timer->stop();
  try {
    fn();
  } catch (const std::exception& e) {
    if (m_ports.log) m_ports.log(1, source, e.what());
  } catch (...) {
    if (m_ports.log) m_ports.log(1, source, "unknown failure");
  }
  if (wasActive) timer->start();
}

std::string TLinkStatusTimers::LinkStatusReport() const {
  const TNetBarInfo cafe = m_ports.config->GetNetBarInfo();
  return platform::JsonObjectWriter()
      .add("status", 1)
      .add("isweblink", m_ports.config->GetIsWebLink() ? 1 : 0)
      .add("islinkvoice", m_ports.voiceLinked && m_ports.voiceLinked() ? 1 : 0)
      .add("islinkpubwin", valueOf(m_ports.billingLinkState, 0))
      .add("islinkpubwindb", valueOf(m_ports.billingDatabaseFlag, 1))
      .add("netbarid", cafe.netbar_id)
      .add("netbarname", cafe.netbar_name)
      .add("netbartype", cafe.netbar_type)
      .add("netbartime", cafe.netbar_time)
      .add("checkmusicstatus", valueOf(m_ports.musicCheckStatus, 0))
      .str();
}

std::string TLinkStatusTimers::ConsoleLinkStatus() const {
  return platform::JsonObjectWriter()
      .add("web", m_ports.config->GetIsWebLink() ? 1 : 0)
      .add("voice", m_ports.voiceLinked && m_ports.voiceLinked() ? 1 : 0)
      .add("db", valueOf(m_ports.billingLinkState, 0))
      .add("dbdb", valueOf(m_ports.billingDatabaseFlag, 1))
      .str();
}

void TLinkStatusTimers::Timer_CheckLinkTimer() {
  guarded(m_checkLink, "TFrm_VexoServer.Timer_CheckLinkTimer", [this] {
    ++m_checkLinkTicks;
    if (m_ports.sendToControl) m_ports.sendToControl(LinkStatusReport());
    if (m_checkLinkTicks > 1) {
      m_checkLinkTicks = 0;
      common::TShortTextRec<255> rec;
      rec.text = ConsoleLinkStatus();
      if (m_ports.sendToConsoles) m_ports.sendToConsoles(common::TPacketBuilder::MakeRec(common::MSG_CON_LINK_STATUS, rec));
    }
  });
}

void TLinkStatusTimers::Timer_ShowProtectTimer() {
  guarded(m_showProtect, "TFrm_VexoServer.Timer_ShowProtectTimer", [this] {
    const TConfigInfo info = m_ports.config->GetConfigInfo();
    std::int32_t view = 0;
    if (valueOf(m_ports.billingLinkState, 0) == 1 && valueOf(m_ports.protectFailCount, 0) <= kProtectFailLimit)
      view = info.ProtectInfo.OPEN_START == 2 ? 1 : 0;
    const std::int32_t poll = info.TEMPERATURE_OPEN_START == 2 ? 1 : 0;
    if (!m_ports.sendToConsoles) return;
    m_ports.sendToConsoles(common::TPacketBuilder::HeaderOnly(common::MSG_CON_PROTECT_VIEW, view));
    m_ports.sendToConsoles(common::TPacketBuilder::HeaderOnly(common::MSG_CON_PC_POLL_SWITCH, poll));
  });
}

std::int32_t TLinkStatusTimers::DeleteLimit(const platform::Clock& clock) {
  const QDateTime midnight(clock.localNow().date().addDays(-kKeepDays), QTime(0, 0));
  return static_cast<std::int32_t>(common::LocalToUnix(midnight));
}

void TLinkStatusTimers::Timer_DeleteTimer() {
  guarded(m_delete, "TFrm_VexoServer.Timer_DeleteTimer", [this] {
    if (!m_ports.storage || !m_ports.clock) return;
    if (!m_ports.storage->DeleteOldRecords(DeleteLimit(*m_ports.clock)) && m_ports.log)
      m_ports.log(1, "TFrm_VexoServer.Timer_DeleteTimer", "old records not deleted");
  });
}

}  // namespace quorvan::core
