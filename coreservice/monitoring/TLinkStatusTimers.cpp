/*
 * Drives three Qt timers that push link state out through the ILinkStatusSource, switch the
 * consoles' protection view and seat polling, and purge storage rows older than the keep window.
 * Start and Stop arm and disarm all three together. Each tick runs inside guarded, which pauses
 * its timer while the handler runs and logs any exception instead of letting it reach the event
 * loop. Configuration and source values are read fresh on every tick.
 */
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

TLinkStatusTimers::TLinkStatusTimers(TConfigCSList& config, storage::TDMOperate& storage, const platform::Clock& clock,
                                     ILinkStatusSource& source, QObject* parent)
    : QObject(parent), m_config(config), m_storage(storage), m_clock(clock), m_source(source) {
  // The timers are children of this object, so Qt deletes them with it; the lambdas use this as
  // their context, so no tick reaches a destroyed object.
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
  // The restart reuses the timer's last interval, so the next tick comes a full interval after the
  // handler ends; a timer that was not running stays stopped.
  const bool wasActive = timer->isActive();
  timer->stop();
  try {
    fn();
  } catch (const std::exception& e) {
    m_source.LogLine(1, source, e.what());
  } catch (...) {
    m_source.LogLine(1, source, "unknown failure");
  }
  if (wasActive) timer->start();
}

std::string TLinkStatusTimers::LinkStatusReport() const {
  const TNetBarInfo cafe = m_config.GetNetBarInfo();
  return platform::JsonObjectWriter()
      .add("status", 1)
      .add("isweblink", m_config.GetIsWebLink() ? 1 : 0)
      .add("islinkvoice", m_source.IsVoiceLinked() ? 1 : 0)
      .add("islinkpubwin", m_source.BillingLinkState())
      .add("islinkpubwindb", m_source.BillingDatabaseFlag())
      .add("netbarid", cafe.netbar_id)
      .add("netbarname", cafe.netbar_name)
      .add("netbartype", cafe.netbar_type)
      .add("netbartime", cafe.netbar_time)
      .add("checkmusicstatus", m_source.MusicScanState())
      .str();
}

std::string TLinkStatusTimers::ConsoleLinkStatus() const {
  return platform::JsonObjectWriter()
      .add("web", m_config.GetIsWebLink() ? 1 : 0)
      .add("voice", m_source.IsVoiceLinked() ? 1 : 0)
      .add("db", m_source.BillingLinkState())
      .add("dbdb", m_source.BillingDatabaseFlag())
      .str();
}

void TLinkStatusTimers::Timer_CheckLinkTimer() {
  guarded(m_checkLink, "TFrm_VexoServer.Timer_CheckLinkTimer", [this] {
    // The count runs 1, 2, 1, 2. Every tick reports to the configuration tool, and each second
    // tick, every 10 s at the 5 s interval, also goes to the consoles and resets the count to 0.
    ++m_checkLinkTicks;
    m_source.SendToControl(LinkStatusReport());
    if (m_checkLinkTicks > 1) {
      m_checkLinkTicks = 0;
      common::TShortTextRec<255> rec;
      rec.text = ConsoleLinkStatus();
      m_source.SendToConsoles(common::TPacketBuilder::MakeRec(common::MSG_CON_LINK_STATUS, rec));
    }
  });
}

void TLinkStatusTimers::Timer_ShowProtectTimer() {
  guarded(m_showProtect, "TFrm_VexoServer.Timer_ShowProtectTimer", [this] {
    const TConfigInfo info = m_config.GetConfigInfo();
    std::int32_t view = 0;
    // The view is on only when the billing link state is 1, at most kProtectFailLimit (3) failures
    // were counted, and OPEN_START is 2; with 4 failures it stays off whatever the setting.
    if (m_source.BillingLinkState() == 1 && m_source.ProtectFailCount() <= kProtectFailLimit)
      view = info.ProtectInfo.OPEN_START == 2 ? 1 : 0;
    const std::int32_t poll = info.TEMPERATURE_OPEN_START == 2 ? 1 : 0;
    m_source.SendToConsoles(common::TPacketBuilder::HeaderOnly(common::MSG_CON_PROTECT_VIEW, view));
    m_source.SendToConsoles(common::TPacketBuilder::HeaderOnly(common::MSG_CON_PC_POLL_SWITCH, poll));
  });
}

std::int32_t TLinkStatusTimers::DeleteLimit(const platform::Clock& clock) {
  // Any time on day D gives 00:00 of day D minus kKeepDays, so the limit stays the same all day
  // and the hourly runs repeat it until midnight passes.
  const QDateTime midnight(clock.localNow().date().addDays(-kKeepDays), QTime(0, 0));
  return static_cast<std::int32_t>(common::LocalToUnix(midnight));
}

void TLinkStatusTimers::Timer_DeleteTimer() {
  guarded(m_delete, "TFrm_VexoServer.Timer_DeleteTimer", [this] {
    // A failed delete is only logged; the next hourly tick tries again with the current limit.
    if (!m_storage.DeleteOldRecords(DeleteLimit(m_clock)))
      m_source.LogLine(1, "TFrm_VexoServer.Timer_DeleteTimer", "old records not deleted");
  });
}

}  // namespace quorvan::core
