#pragma once

#include "common/protocol/TPubwinMemberRec.h"
#include "common/protocol/TPubwinQueryRec.h"
#include "support/PacketRecorder.h"
#include "support/TcpPeerListener.h"
#include "support/WaitFor.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvan::test {

// A fake billing-database interface: a TCP listener on 127.0.0.1 to which the core's billing
// link connects. It frames what the core sends with the billing interface's table (see
// PacketRecorder for the checks made on each packet), answers the member queries (seat member, card, protection check) from a script, and lets the
// test send link states or any other packet to the core.
//
// An answer copies the query's tag, name and seat address into the scripted member record; a
// query without a script is answered with kind 0 (nobody found).
//
// Threads: one thread accepts and reads; sends come from the test thread and the reader.
// Lifetime: Stop() or the destructor joins the thread and closes every socket.
class FakeBilling {
 public:
  static constexpr int kDefaultWaitMs = kChildWaitMs;

  FakeBilling();
  ~FakeBilling();
  FakeBilling(const FakeBilling&) = delete;
  FakeBilling& operator=(const FakeBilling&) = delete;

  // Listens on 127.0.0.1:port (0: a free port) and starts the thread.
  bool Listen(std::uint16_t port = 0);
  std::uint16_t port() const { return m_listener.port(); }
  void Stop();

  bool connected() const { return m_listener.connected(); }
  int connectionCount() const { return m_listener.connections(); }
  bool WaitForConnection(int timeoutMs = kDefaultWaitMs) const;
  // Closes the core's connection and returns once it is closed (the core reconnects by itself).
  void DropConnection();

  // The answer to queryCode (0x20601, 0x20603, 0x20615) for the computer name or card number.
  void SetAnswer(std::uint32_t queryCode, const std::string& name, const common::TPubwinMemberRec& member);

  // Sends a whole packet to the core; false while nobody is connected or the write fails.
  bool Send(const std::string& packet);
  bool SendLinkState(std::int32_t param);
  // Waits for the core's list query of queryCode and answers it with json as the single piece of
  // chunkCode under the query's tag; false if no readable query came or the answer was not sent.
  bool AnswerListQuery(std::uint32_t queryCode, std::uint32_t chunkCode, const std::string& json,
                       int timeoutMs = kDefaultWaitMs);

  // The member queries of queryCode (0x20601, 0x20603, 0x20615) that name a PC or a card, in
  // order: the core opens its link with a protection check that names none.
  std::vector<common::TPubwinQueryRec> Asked(std::uint32_t queryCode) const;

  const PacketRecorder& received() const { return m_received; }
  PacketRecorder& received() { return m_received; }
  // Waits (serving the Qt event loop) until a packet of code has arrived; true with the first.
  bool WaitForPacket(std::uint32_t code, RecordedPacket& out, int timeoutMs = kDefaultWaitMs) const;

 private:
  void handle(const RecordedPacket& packet);

  PacketRecorder m_received{common::TProgramKind::BillingInterface};

  mutable std::mutex m_lock;  // guards the script; tests write, the reader reads
  std::map<std::pair<std::uint32_t, std::string>, common::TPubwinMemberRec> m_answers;

  TcpPeerListener m_listener;  // last: its reader stops before the script goes
};

}  // namespace quorvan::test
