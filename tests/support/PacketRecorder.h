#pragma once

#include "common/protocol/TProgramKind.h"
#include "support/WaitFor.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::test {

// One packet as a fake peer received it.
struct RecordedPacket {
  std::uint32_t code = 0;
  std::string bytes;  // header and body
};

// Frames a received byte stream with one program's framing table, as that program would, and
// keeps every packet in arrival order. Anything the program could not frame (an unknown code, a
// packet whose length is not its code's table length, an unfinished packet when the stream
// ends) is recorded as a violation. Threads: a fake's reader thread feeds, the test reads and
// waits; everything is guarded by one lock.
class PacketRecorder {
 public:
  explicit PacketRecorder(common::TProgramKind kind);

  // Frames newly arrived bytes; returns the packets completed by them.
  std::vector<RecordedPacket> feed(std::string_view bytes);
  // The stream ended (closed or replaced); a kept unfinished tail is a violation.
  void endStream();

  std::vector<RecordedPacket> packets() const;
  std::vector<RecordedPacket> packetsOf(std::uint32_t code) const;
  std::size_t countOf(std::uint32_t code) const;
  std::vector<std::string> violations() const;
  // Forgets the packets received so far (not the violations).
  void clearPackets();

  // Waits until pred holds for the packets received so far, or the deadline passes.
  bool waitUntil(const std::function<bool(const std::vector<RecordedPacket>&)>& pred, int timeoutMs = kChildWaitMs) const;
  bool waitForCount(std::uint32_t code, std::size_t count, int timeoutMs = kChildWaitMs) const;

 private:
  common::TProgramKind m_kind;
  mutable std::mutex m_lock;  // guards the three fields below; the reader thread writes, the test reads
  mutable std::condition_variable m_changed;
  std::string m_tail;
  std::vector<RecordedPacket> m_packets;
  std::vector<std::string> m_violations;
};

}  // namespace quorvan::test
