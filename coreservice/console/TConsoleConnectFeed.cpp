/*
 * Builds one console's connect push in three steps, and each call to Next runs one step. Start
 * queues the update notice and the message count, then reads only the call identifiers. Calls
 * sends the call records a page at a time and repeats until the identifiers run out. Rest adds the
 * config and song packets and ends the push.
 */
#include "coreservice/console/TConsoleConnectFeed.h"

#include "coreservice/activities/TCallMusicCSList.h"
#include "coreservice/calls/TCallHelpObject.h"
#include "coreservice/config/TConfigCSList.h"

#include <algorithm>

namespace quorvan::core {

TConsoleConnectFeed::TConsoleConnectFeed(Sources sources, std::int32_t since, std::int64_t lastCallId)
    : m_sources(std::move(sources)), m_since(since), m_lastCallId(lastCallId) {}

bool TConsoleConnectFeed::Next(std::vector<std::string>& packets, std::size_t budgetBytes) {
  std::vector<std::string> list;
  switch (m_step) {
    case Step::Start:
      if (!m_sources.updateNotice.empty()) packets.push_back(m_sources.updateNotice);
      if (m_sources.messageCountPacket) {
        std::string count = m_sources.messageCountPacket();
        if (!count.empty()) packets.push_back(std::move(count));
      }
      // Only the identifiers now; the records follow a page at a time.
      if (m_lastCallId >= 0 && !m_sources.calls.GetCallIds(m_callIds, m_since, m_lastCallId)) m_callIds.clear();
      m_step = Step::Calls;
      return true;
    case Step::Calls: {
      // The byte budget is turned into a call count of at least one. For example, 131072 / 1225
      // gives 106 calls.
      const std::size_t page = std::max<std::size_t>(1, budgetBytes / kCallPacketBytes);
      const std::size_t end = std::min(m_callIds.size(), m_nextCall + page);
      const std::vector<std::int64_t> ids(m_callIds.begin() + static_cast<std::ptrdiff_t>(m_nextCall),
                                          m_callIds.begin() + static_cast<std::ptrdiff_t>(end));
      m_nextCall = end;
      // A page that cannot be read ends the calls; the rest of the push goes on.
      if (!ids.empty() && m_sources.calls.GetCallBatchesOf(list, kCallsPerBatch, ids)) {
        packets.insert(packets.end(), list.begin(), list.end());
      } else {
        m_nextCall = m_callIds.size();
      }
      if (m_nextCall >= m_callIds.size()) m_step = Step::Rest;
      return true;
    }
    case Step::Rest:
      if (m_sources.config.GetConsolePackets(list, kBroadcastRowsPerText)) {
        packets.insert(packets.end(), list.begin(), list.end());
      }
      list.clear();
      if (m_sources.music.GetMusicListRecords(list, kSongRowsPerText)) {
        packets.insert(packets.end(), list.begin(), list.end());
      }
      // Either read may fail; its packets are simply left out, and the push still ends here.
      return false;
  }
  return false;
}

}  // namespace quorvan::core
