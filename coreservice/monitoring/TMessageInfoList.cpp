/*
 * Keeps the last known message count and newest message time under one mutex, and builds the
 * MSG_CON_MESSAGE_COUNT record from them. The check thread's Tick fetches the message list only
 * when the configuration's message_time stamp has moved. It parses the reply, stores changed
 * values and hands the record to the send-all callback for every console.
 */
#include "coreservice/monitoring/TMessageInfoList.h"

#include "common/protocol/MessageCodes.h"
#include "coreservice/config/TConfigCSList.h"
#include "coreservice/monitoring/TMonitorRecords.h"
#include "platform/Json.h"

namespace quorvan::core {

bool TMessageInfoList::GetMessageInfo(std::int32_t& count, std::int32_t& time) const {
  std::lock_guard guard(m_lock);
  count = m_count;
  time = m_time;
  return true;
}

void TMessageInfoList::SetMessageInfo(std::int32_t count, std::int32_t time) {
  std::lock_guard guard(m_lock);
  m_count = count;
  m_time = time;
}

bool TMessageInfoList::GetMessageCountPacket(std::string& packet) const {
  std::int32_t count = 0;
  std::int32_t time = 0;
  // The values are copied under the lock, and the packet is built after the lock is released.
  GetMessageInfo(count, time);
  packet = CountPacket(count, time, std::string(), 0);
  return true;
}

std::string TMessageInfoList::CountPacket(std::int32_t count, std::int32_t time, const std::string& pcName,
                                          std::int32_t isNew) {
  platform::JsonObjectWriter json;
  json.add("count", count).add("time", time).add("pcname", pcName).add("isnew", isNew);
  return TMonitorRecords::JsonRecord(common::MSG_CON_MESSAGE_COUNT, json.str());
}

TMessageCheckThread::TMessageCheckThread(TConfigCSList& config, TMessageInfoList& info, FetchFn fetch,
                                         SendAllFn sendAll)
    : m_config(config), m_info(info), m_fetch(std::move(fetch)), m_sendAll(std::move(sendAll)) {}

void TMessageCheckThread::Start(int tickMs) {
  m_ticker.Start(tickMs, [this] { Tick(); });
}

void TMessageCheckThread::Stop() { m_ticker.Stop(); }

bool TMessageCheckThread::Tick() {
  if (!m_config.GetIsWebLink() || !m_fetch) return false;
  const std::int32_t stamp = m_config.GetChangeTimes().message_time;
  // A stamp of 0 means there is nothing to check. m_handledStamp is set only after a valid reply
  // further down, so a failed fetch or a bad reply is retried on the next tick.
  if (stamp == 0 || stamp == m_handledStamp) return false;
  std::string reply;
  if (!m_fetch(reply)) return false;
  Json::Value root;
  if (!platform::JsonRead(reply, root) || !root.isObject()) return false;
  const Json::Value& status = root["status"];
  const Json::Value& data = root["data"];
  if (!status.isConvertibleTo(Json::intValue) || status.asInt() != 1 || !data.isObject() || data.empty()) return false;

  m_handledStamp = stamp;
  // Numbers may arrive as strings. Both "12" and "12abc" give 12, since stol stops at the first
  // non-digit; text without a leading number gives 0, and so does any other value that cannot
  // convert.
  const auto number = [&](const char* key) {
    const Json::Value& value = data[key];
    if (value.isString()) {
      try {
        return static_cast<std::int32_t>(std::stol(value.asString()));
      } catch (const std::exception&) {
        return std::int32_t{0};
      }
    }
    return value.isConvertibleTo(Json::intValue) ? value.asInt() : 0;
  };
  const std::int32_t count = number("r_count");
  const std::int32_t newTime = number("new_time");
  const Json::Value& pc = data["computer_num"];
  // Any non-null scalar converts to text, so a numeric computer_num becomes its decimal form.
  const std::string pcName = !pc.isNull() && pc.isConvertibleTo(Json::stringValue) ? pc.asString() : std::string();

  std::int32_t oldCount = 0;
  std::int32_t oldTime = 0;
  m_info.GetMessageInfo(oldCount, oldTime);
  // The stamp stays marked as handled even when nothing changed, so the same stamp is never
  // fetched twice.
  if (count == oldCount && newTime == oldTime) return false;
  // The values are stored before sending, so GetMessageCountPacket called at the same time returns
  // the values being sent.
  m_info.SetMessageInfo(count, newTime);
  // isnew is 1 only when the newest time moved. From stored (5, 100), a reply of (4, 100) sends
  // isnew 0 and a reply of (6, 120) sends isnew 1.
  if (m_sendAll) m_sendAll(TMessageInfoList::CountPacket(count, newTime, pcName, newTime != oldTime ? 1 : 0));
  return true;
}

}  // namespace quorvan::core
