#pragma once

#include "coreservice/console/TConsoleConnectPush.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvan::core {

class TCallHelpObject;
class TCallMusicCSList;
class TConfigCSList;

// What a console gets the moment it connects, in this order: the update notice, the message
// count, the calls of the last eight hours (oldest first, one packet each), the volumes and the
// broadcast rows, then the automatic-music state and the queued songs. The calls are the ones
// stored when the console connected, read a page at a time as the console takes them; calls
// stored later reach it as new calls.
// Threads: main thread (driven by TConsoleConnectPush). Lifetime: one console's push.
class TConsoleConnectFeed : public TConsoleConnectPush::Feed {
 public:
  struct Sources {
    TConfigCSList& config;
    TCallHelpObject& calls;
    TCallMusicCSList& music;
    std::function<std::string()> messageCountPacket;  // empty text: none
    std::string updateNotice;  // the 0x20327 packet, empty without a console update archive
  };
  static constexpr int kCallsPerBatch = 1;
  static constexpr int kBroadcastRowsPerText = 5;
  static constexpr int kSongRowsPerText = 10;
  // The size of one call packet, to turn a byte budget into a page of calls.
  static constexpr std::size_t kCallPacketBytes = 8 + 1217;

  // since: the oldest call time to send; lastCallId: the newest call stored at the connect
  // (-1: the calls could not be read, none are sent).
  TConsoleConnectFeed(Sources sources, std::int32_t since, std::int64_t lastCallId);

  bool Next(std::vector<std::string>& packets, std::size_t budgetBytes) override;

 private:
  enum class Step { Start, Calls, Rest };

  Sources m_sources;
  const std::int32_t m_since;
  const std::int64_t m_lastCallId;
  Step m_step = Step::Start;
  std::vector<std::int64_t> m_callIds;
  std::size_t m_nextCall = 0;
};

}  // namespace quorvan::core
