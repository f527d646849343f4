/*
 * Decides whether a seat's call is admitted, and keeps the state that decision needs.
 * AddClientCall works from a snapshot of the config and checks the kind's hours. For kinds other
 * than text and goods it then applies the per-seat interval and the shared pending-announcement
 * interval, recording the admission in the same locked step. After that it stores the call, and
 * drops the announcement while an activity holds the service busy. ClearPending releases the
 * pending mark. The other methods wrap storage and turn a missing storage or an exception into -1
 * or false; both batch readers share callBatches.
 */
#include "coreservice/calls/TCallHelpObject.h"

#include "common/UPublic.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/storage/TDMOperate.h"
#include "coreservice/AppendGrouped.h"
#include "coreservice/config/TConfigCSList.h"

#include <exception>

namespace quorvan::core {

TCallHelpObject::TCallHelpObject(const platform::Clock& clock) : m_clock(clock) {}

std::int32_t TCallHelpObject::AddClientCall(const std::string& callId, const std::string& clientKey,
                                            std::int32_t kind, std::int32_t count, const std::string& text,
                                            const std::string& pcName, const std::string& ip,
                                            const std::string& voiceId, std::int32_t now, bool& announce,
                                            std::string& hoursText) {
  announce = false;
  try {
    if (!m_config) return kFailure;
    const TConfigInfo config = m_config->GetConfigInfo();

    // Text calls skip the hours check and are never announced.
    if (kind == KindText) {
      announce = false;
    } else {
      const bool goods = kind == KindGoods;
      const std::string& hours = goods ? config.GoodsInfo.GOODS_DATE_LIST : config.CallInfo.CALL_DATE_LIST;
      const std::int32_t mode = goods ? config.GoodsInfo.GOODS_DATE_START : config.CallInfo.CALL_DATE_START;
      const bool inside = common::IsInTimeRanges(hours, m_clock);
      // Outside the hours a call is refused only when the kind's switch equals kHoursEnforced;
      // with any other value it is admitted but not announced.
      if (mode == kHoursEnforced && !inside) {
        hoursText = hours;
        return kOutsideHours;
      }
      announce = inside;
      if (goods && count != 1) announce = false;
    }

    if (kind != KindText && kind != KindGoods) {
      std::lock_guard<std::mutex> lock(m_lock);
      const auto it = m_lastCall.find(clientKey);
      // Example: CALL_STAND_INTERVAL 60, last call at 1000, now 1045 returns 15 seconds to wait.
      // The seat's time is not updated on refusal, so retrying does not extend the wait.
      if (it != m_lastCall.end() && now - it->second < config.CallInfo.CALL_STAND_INTERVAL) {
        return config.CallInfo.CALL_STAND_INTERVAL - (now - it->second);
      }
      // Once CALL_INTERVAL has passed since m_pendingTime, a pending mark that was never cleared
      // no longer blocks.
      if (!m_pendingVoiceId.empty() && now - m_pendingTime < config.CallInfo.CALL_INTERVAL) return kPending;
      // Set for every admitted call of these kinds, announced or not; the command clears the mark
      // at once when it does not announce.
      m_pendingVoiceId = voiceId;
      m_pendingTime = now;
      m_lastCall[clientKey] = now;
    }

    // The call's result does not depend on its storage.
    if (m_storage) m_storage->AddClientCall(callId, clientKey, kind, text, pcName, ip, now, 0, count);

    // Checked after storing: during a busy activity the call is still stored and accepted, only
    // silent.
    if (m_config->GetActivityBusy()) announce = false;
    return kAccepted;
  } catch (...) {
    announce = false;
    return kFailure;
  }
}

bool TCallHelpObject::GetCallBatches(std::vector<std::string>& list, int perBatch, std::int32_t since) {
  // callBatches checks m_storage before this read runs.
  return callBatches(list, perBatch,
                     [&](std::vector<std::string>& records) { return m_storage->GetClientCallList(records, since); });
}

std::int64_t TCallHelpObject::LastCallId() {
  try {
    return m_storage ? m_storage->LastClientCallId() : -1;
  } catch (...) {
    return -1;
  }
}

bool TCallHelpObject::GetCallIds(std::vector<std::int64_t>& ids, std::int32_t since, std::int64_t upToId) {
  try {
    return m_storage && m_storage->GetClientCallIds(ids, since, upToId);
  } catch (...) {
    return false;
  }
}

bool TCallHelpObject::GetCallBatchesOf(std::vector<std::string>& list, int perBatch,
                                       const std::vector<std::int64_t>& ids) {
  return callBatches(list, perBatch,
                     [&](std::vector<std::string>& records) { return m_storage->GetClientCallsById(records, ids); });
}

bool TCallHelpObject::callBatches(std::vector<std::string>& list, int perBatch,
                                  const std::function<bool(std::vector<std::string>& records)>& read) {
  list.clear();
  try {
    if (!m_storage) return false;
    std::vector<std::string> records;
    if (!read(records)) return false;
    // Each record is replaced in place by its packet before grouping.
    for (auto& record : records) record = common::TPacketBuilder::Make(common::MSG_CON_CALL_LIST, record);
    appendGrouped(records, perBatch, list);
    return true;
  } catch (...) {
    return false;
  }
}

void TCallHelpObject::ClearPending(const std::string& voiceId) {
  std::lock_guard<std::mutex> lock(m_lock);
  // An empty identifier clears whatever is pending.
  if (voiceId.empty() || voiceId == m_pendingVoiceId) m_pendingVoiceId.clear();
}

std::string TCallHelpObject::PendingVoiceId() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_pendingVoiceId;
}

bool TCallHelpObject::GetCallInfoByCardId(const std::string& cardNumber, std::int32_t callType, std::string& text) {
  try {
    return m_storage && m_storage->GetCallInfoByCardId(cardNumber, callType, text);
  } catch (...) {
    return false;
  }
}

std::int32_t TCallHelpObject::SetCallReturned(const std::string& callId, std::string& consoleName) {
  try {
    return m_storage ? m_storage->SetCallReturned(callId, consoleName) : -1;
  } catch (...) {
    return -1;
  }
}

std::int32_t TCallHelpObject::AddReturnCall(const std::string& cardNumber, const std::string& text,
                                            const std::string& computerName, std::int32_t callType,
                                            std::int32_t time) {
  try {
    // The storage's true or false becomes 1 or -1.
    return m_storage && m_storage->AddReturnCall(cardNumber, text, computerName, callType, time) ? 1 : -1;
  } catch (...) {
    return -1;
  }
}

bool TCallHelpObject::AddGoodsReturn(const std::string& cardNumber, const std::string& text,
                                     const std::string& computerName, std::int32_t time) {
  try {
    // A goods reply is stored as a return call of kind KindGoods.
    return m_storage && m_storage->AddReturnCall(cardNumber, text, computerName, KindGoods, time);
  } catch (...) {
    return false;
  }
}

}  // namespace quorvan::core
