#pragma once

#include "common/protocol/TPubwinChunkRec.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvan::core {

// One known seat: its address, its computer name and the time of its last handshake (local
// Unix seconds; 0 once it counts as offline).
struct TSeatEntry {
  std::string ip;
  std::string pcName;
  std::int32_t lastSeen = 0;

  bool operator==(const TSeatEntry&) const = default;
};

// The prize-draw store's shared parts that the seat channel needs: the registry of known seats,
// the seats' datagram port, and the three hand-over queues (billing list answers for the draw,
// goods-order lines, result posts). The draw tasks and their state machine join this class later.
//
// Threads: any thread calls any method. One lock per group below; each method takes exactly one
// and calls nothing out while holding it. Lifetime: owned by the main window for the service's run.
class TRewardList {
 public:
  static constexpr int kDefaultClientUdpPort = 10001;

  // Registers a seat: true when the address was not known yet; a known address takes the new
  // name and time (false).
  bool AddApply(const std::string& ip, const std::string& pcName, std::int32_t lastSeen);
  // The seat counts as offline (its entry stays).
  void SetSeatOffline(const std::string& ip);
  // Every entry in registration order; false (list empty) when none is known.
  bool GetClientList(std::vector<TSeatEntry>& list) const;

  // True when a handshake came from this address.
  bool IsKnownSeat(const std::string& ip) const;
  // Whether a caller at ip may speak for the seat pcName (names compared without case): false
  // only when the name is registered under other addresses and not under ip. A name nobody
  // registered yet passes (the core may have restarted before the seat's next handshake).
  bool MaySpeakFor(const std::string& pcName, const std::string& ip) const;

  void SetClientUdpPort(int port);
  int ClientUdpPort() const;

  // Billing list answers for the draw (0x20618, 0x20620), first in, first out.
  void SetBillingRewardInfo(const common::TPubwinChunkRec& rec);
  bool TakeBillingRewardInfo(common::TPubwinChunkRec& rec);
  // Goods-order lines for the web service.
  void AddGoodsOrderLine(const std::string& text);
  bool TakeGoodsOrderLine(std::string& text);
  // Result posts for the web service.
  void AddPostText(const std::string& text);
  bool TakePostText(std::string& text);

 private:
  mutable std::mutex m_seatLock;  // guards m_seats and m_seatIndex; handshake writes, senders read
  std::vector<TSeatEntry> m_seats;
  std::unordered_map<std::string, std::size_t> m_seatIndex;  // ip -> position in m_seats

  mutable std::mutex m_portLock;  // guards m_clientUdpPort; set at start-up, senders read
  int m_clientUdpPort = kDefaultClientUdpPort;

  std::mutex m_billingLock;  // guards m_billing; billing dispatch appends, draw worker takes
  std::deque<common::TPubwinChunkRec> m_billing;

  std::mutex m_goodsLock;  // guards m_goodsLines; call command appends, list worker takes
  std::deque<std::string> m_goodsLines;

  std::mutex m_postLock;  // guards m_posts; draw worker appends, post worker takes
  std::deque<std::string> m_posts;
};

}  // namespace quorvan::core
