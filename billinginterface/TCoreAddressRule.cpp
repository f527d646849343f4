/*
 * Decides whether a peer may speak as the core: when a ServerIp is configured, only that exact
 * address is admitted; otherwise loopback and this machine's own interface addresses are. The own
 * addresses come from Qt and are kept for ten seconds under a mutex, so concurrent callers share
 * one list.
 */
#include "billinginterface/TCoreAddressRule.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <algorithm>

namespace quorvan::billing {

TCoreAddressRule::TCoreAddressRule(std::string serverIp) : m_serverIp(std::move(serverIp)) {}

bool TCoreAddressRule::Admits(const std::string& address) const {
  if (!m_serverIp.empty()) return address == m_serverIp;
  if (address == "127.0.0.1" || address == "::1" || address == "::ffff:127.0.0.1") return true;
  return isOwnAddress(address);
}

bool TCoreAddressRule::isOwnAddress(const std::string& address) const {
  const QHostAddress peer(QString::fromStdString(address));
  if (peer.isNull()) return false;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_read || now - m_readAt >= kOwnAddressesKept) {
    m_ownAddresses.clear();
    for (const QHostAddress& own : QNetworkInterface::allAddresses()) m_ownAddresses.push_back(own.toString().toStdString());
    m_read = true;
    m_readAt = now;
  }
  // Both sides are spelled by QHostAddress::toString, so different spellings of the same address
  // match; an address that cannot be parsed was refused above.
  return std::find(m_ownAddresses.begin(), m_ownAddresses.end(), peer.toString().toStdString()) != m_ownAddresses.end();
}

}  // namespace quorvan::billing
