/*
 * Builds the web workers, each with its own copy of the shared TWebLinks, and starts and stops
 * them together. The version worker's event is passed on to OnVersionUpdate when that is set at
 * the time the event fires. A change seen by the now-time worker sends a header-only
 * MSG_CON_TIME_CHANGED packet to the consoles. Login details go only to the configuration update
 * worker.
 */
#include "coreservice/web/TTimeGetInfoObject.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "coreservice/web/TGetConSoleNewsThread.h"
#include "coreservice/web/TGetConfigUpdateTimeThread.h"
#include "coreservice/web/TGetNowTimeThread.h"
#include "coreservice/web/TGetTimePlayInfoThread.h"
#include "coreservice/web/TGetVersionsUpdateThread.h"
#include "coreservice/web/TGetWebTimeThread.h"
#include "coreservice/web/TLetterCheckThread.h"
#include "coreservice/web/TSendSMSThread.h"
#include "coreservice/web/TUpdateVoiceThread.h"

namespace quorvan::core {

TTimeGetInfoObject::TTimeGetInfoObject(TWebLinks links) : m_links(std::move(links)) {
  m_updateVoice = std::make_unique<TUpdateVoiceThread>(m_links);
  m_timePlayInfo = std::make_unique<TGetTimePlayInfoThread>(m_links);
  // OnVersionUpdate is read at call time, so it may be set after construction. The call runs on
  // the main thread when postToMain is set, else on the version worker's thread.
  m_versionsUpdate = std::make_unique<TGetVersionsUpdateThread>(m_links, [this](const TVersionUpdate& update) {
    if (OnVersionUpdate) OnVersionUpdate(update);
  });
  // The sender is captured by copy, so this lambda never reads m_links later.
  m_nowTime = std::make_unique<TGetNowTimeThread>(*m_links.config, *m_links.clock, [send = m_links.sendToConsoles] {
    if (send) send(common::TPacketBuilder::HeaderOnly(common::MSG_CON_TIME_CHANGED, 0));
  });
  m_sendSms = std::make_unique<TSendSMSThread>(m_links);
  m_configUpdateTime = std::make_unique<TGetConfigUpdateTimeThread>(m_links);
  m_consoleNews = std::make_unique<TGetConSoleNewsThread>(m_links);
  m_webTime = std::make_unique<TGetWebTimeThread>(m_links);
  m_letters = std::make_unique<TLetterCheckThread>(m_links);
}

// Every worker is stopped before the members holding them are destroyed.
TTimeGetInfoObject::~TTimeGetInfoObject() { Stop(); }

void TTimeGetInfoObject::SetLoginInfo(std::string userName, std::string password, std::string version) {
  m_configUpdateTime->SetLoginInfo(std::move(userName), std::move(password), std::move(version));
}

void TTimeGetInfoObject::Start() {
  // The configuration fetch first, so that Config.fg is in force before the web answers.
  m_timePlayInfo->Start();
  m_updateVoice->Start();
  m_versionsUpdate->Start();
  m_nowTime->Start();
  m_sendSms->Start();
  m_configUpdateTime->Start();
  m_consoleNews->Start();
  m_webTime->Start();
  m_letters->Start();
}

void TTimeGetInfoObject::Stop() {
  m_timePlayInfo->Stop();
  m_updateVoice->Stop();
  m_versionsUpdate->Stop();
  m_nowTime->Stop();
  m_sendSms->Stop();
  m_configUpdateTime->Stop();
  m_consoleNews->Stop();
  m_webTime->Stop();
  m_letters->Stop();
}

// The call goes to the version worker, which forces one check at its next tick.
void TTimeGetInfoObject::CheckVersionNow() { m_versionsUpdate->CheckVersionNow(); }

}  // namespace quorvan::core
