#pragma once

#include "coreservice/web/TTickThread.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace quorvan::core {

class TConfigCSList;

// The cafe's message count and the time of the newest message, as last learned from the web
// service. Memory only. Any thread.
class TMessageInfoList {
 public:
  bool GetMessageInfo(std::int32_t& count, std::int32_t& time) const;
  void SetMessageInfo(std::int32_t count, std::int32_t time);
  // A complete MSG_CON_MESSAGE_COUNT packet with the stored values, no PC name and isnew 0.
  bool GetMessageCountPacket(std::string& packet) const;

  static std::string CountPacket(std::int32_t count, std::int32_t time, const std::string& pcName, std::int32_t isNew);

 private:
  mutable std::mutex m_lock;  // guards both values
  std::int32_t m_count = 0;
  std::int32_t m_time = 0;
};

// Polls getMessageList whenever the web service's message_time stamp moves and tells every
// console of a changed count. Threads: its own (Start/Stop); Tick() for tests.
class TMessageCheckThread {
 public:
  using FetchFn = std::function<bool(std::string& reply)>;  // getMessageList
  using SendAllFn = std::function<void(const std::string& packet)>;
  static constexpr int kTickMs = 1000;

  TMessageCheckThread(TConfigCSList& config, TMessageInfoList& info, FetchFn fetch, SendAllFn sendAll);

  void Start(int tickMs = kTickMs);
  void Stop();
  // One poll; true when a record went to the consoles.
  bool Tick();

 private:
  TConfigCSList& m_config;
  TMessageInfoList& m_info;
  FetchFn m_fetch;
  SendAllFn m_sendAll;
  std::int32_t m_handledStamp = 0;  // only the worker touches it
  TTickThread m_ticker;
};

}  // namespace quorvan::core
