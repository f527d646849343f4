#pragma once

#include <functional>
#include <string>

namespace quorvan::common {

class TPacketFramer;

// The receive side of one TCP stream: cuts received chunks into packets with the program's
// framer and keeps the start of a packet whose rest is still on the way until the next chunk.
// Owned and used by one receive worker; not shared between threads. Movable, so a server can
// keep one per connection and take it out while it feeds it.
class TStreamFramer {
 public:
  using PacketFn = std::function<void(const std::string& code, const std::string& packet)>;
  using LostFn = std::function<void(const std::string& data)>;
  using StopFn = std::function<bool()>;

  // The framer must outlive the object.
  explicit TStreamFramer(const TPacketFramer& framer) : m_framer(&framer) {}

  // Joins chunk to the kept tail and hands every whole packet to onPacket, in order. A known
  // code whose packet is not complete yet stays as the tail; an unknown code (or a tail that
  // would outgrow the longest packet) ends the cut and the rest goes to onLost. Once
  // stopRequested turns true no further packet is cut and the rest is dropped.
  void Feed(std::string chunk, const PacketFn& onPacket, const LostFn& onLost, const StopFn& stopRequested = {});

  // The stream ended: a kept tail can never be completed and goes to onLost.
  void Close(const LostFn& onLost);

  // Forgets the kept tail without a report.
  void Clear() { m_tail.clear(); }
  bool HasTail() const { return !m_tail.empty(); }

 private:
  const TPacketFramer* m_framer;
  std::string m_tail;
};

}  // namespace quorvan::common
