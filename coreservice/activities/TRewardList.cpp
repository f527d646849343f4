#include "coreservice/activities/TRewardList.h"

#include "coreservice/TakeFirst.h"

#include <algorithm>
#include <cctype>

namespace quorvan::core {

namespace {

bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool TRewardList::AddApply(const std::string& ip, const std::string& pcName, std::int32_t lastSeen) {
  std::lock_guard guard(m_seatLock);
  const auto it = m_seatIndex.find(ip);
  if (it != m_seatIndex.end()) {
    TSeatEntry& entry = m_seats[it->second];
    entry.pcName = pcName;
    entry.lastSeen = lastSeen;
    return false;
  }
  m_seatIndex.emplace(ip, m_seats.size());
  m_seats.push_back(TSeatEntry{ip, pcName, lastSeen});
  return true;
}

void TRewardList::SetSeatOffline(const std::string& ip) {
  std::lock_guard guard(m_seatLock);
  const auto it = m_seatIndex.find(ip);
  if (it != m_seatIndex.end()) m_seats[it->second].lastSeen = 0;
}

bool TRewardList::GetClientList(std::vector<TSeatEntry>& list) const {
  list.clear();
  std::lock_guard guard(m_seatLock);
  if (m_seats.empty()) return false;
  list = m_seats;
  return true;
}

bool TRewardList::IsKnownSeat(const std::string& ip) const {
  std::lock_guard guard(m_seatLock);
  return m_seatIndex.count(ip) != 0;
}

bool TRewardList::MaySpeakFor(const std::string& pcName, const std::string& ip) const {
  std::lock_guard guard(m_seatLock);
  bool heldElsewhere = false;
  for (const auto& entry : m_seats) {
    if (!sameName(entry.pcName, pcName)) continue;
    if (entry.ip == ip) return true;
    heldElsewhere = true;
  }
  return !heldElsewhere;
}

void TRewardList::SetClientUdpPort(int port) {
  std::lock_guard guard(m_portLock);
  m_clientUdpPort = port;
}

int TRewardList::ClientUdpPort() const {
  std::lock_guard guard(m_portLock);
  return m_clientUdpPort;
}

void TRewardList::SetBillingRewardInfo(const common::TPubwinChunkRec& rec) {
  std::lock_guard guard(m_billingLock);
  m_billing.push_back(rec);
}

bool TRewardList::TakeBillingRewardInfo(common::TPubwinChunkRec& rec) { return takeFirst(m_billingLock, m_billing, rec); }

void TRewardList::AddGoodsOrderLine(const std::string& text) {
  std::lock_guard guard(m_goodsLock);
  m_goodsLines.push_back(text);
}

bool TRewardList::TakeGoodsOrderLine(std::string& text) { return takeFirst(m_goodsLock, m_goodsLines, text); }

void TRewardList::AddPostText(const std::string& text) {
  std::lock_guard guard(m_postLock);
  m_posts.push_back(text);
}

bool TRewardList::TakePostText(std::string& text) { return takeFirst(m_postLock, m_posts, text); }

}  // namespace quorvan::core
