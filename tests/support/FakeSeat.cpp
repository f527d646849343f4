/*
 * Plays a seat client over UDP. A socket bound at construction to the given address and port sends
 * handshakes, discovery requests and raw data to the core. Incoming data is read either by the
 * blocking receive calls or by the background run() thread. run() hands each datagram to record(),
 * which cuts it into packets with the seat client's framing table, checks each packet's length
 * against the shared code table, and stores datagrams, packets and errors under m_lock. record()
 * also echoes a header back for codes set by AcknowledgeCodes. The accessors copy these lists
 * under the same lock, and the WaitFor methods poll those copies. receive and receiveAndAnswer
 * read the same socket as run(), so they belong to times when the thread is stopped.
 */
#include "support/FakeSeat.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TMessageCodeTable.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketFramer.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "support/WaitFor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvan::test {

namespace {

constexpr std::size_t kMaxDatagram = 65536;

sockaddr_in addressOf(const std::string& host, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  return a;
}

}  // namespace

FakeSeat::FakeSeat(const std::string& address, std::uint16_t port) : m_address(address), m_port(port) {
  m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = addressOf(address, port);
  // A failed bind leaves m_bound false, and Start() then refuses to run the thread.
  m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

FakeSeat::~FakeSeat() {
  Stop();
  if (m_fd >= 0) ::close(m_fd);
}

bool FakeSeat::sendTo(std::uint16_t port, const std::string& data, const std::string& host) const {
  const sockaddr_in a = addressOf(host, port);
  // True only when the whole datagram went out in one call.
  return ::sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a) ==
         static_cast<ssize_t>(data.size());
}

bool FakeSeat::SendHandshake(std::uint16_t corePort, const std::string& pcName, std::int32_t param) const {
  common::THandshakeRec rec;
  rec.text = pcName;
  return sendTo(corePort, common::TPacketBuilder::MakeRec(common::MSG_CLT_HANDSHAKE, rec, param));
}

bool FakeSeat::SendDiscover(std::uint16_t corePort, int answerPort) const {
  // An answerPort of 0 puts the seat's own port into the header's parameter.
  return sendTo(corePort, common::TPacketBuilder::HeaderOnly(common::MSG_DISCOVER, answerPort ? answerPort : m_port));
}

bool FakeSeat::receive(std::string& data, int timeoutMs) const {
  pollfd p{m_fd, POLLIN, 0};
  // A timeout or poll failure returns false without reading anything.
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  // kMaxDatagram is larger than any UDP payload, so no datagram is cut short.
  std::string buffer(kMaxDatagram, '\0');
  const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
  if (n < 0) return false;
  data.assign(buffer.data(), static_cast<std::size_t>(n));
  return true;
}

bool FakeSeat::receiveAndAnswer(std::string& data, const std::string& reply, int timeoutMs) const {
  pollfd p{m_fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  std::string buffer(kMaxDatagram, '\0');
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return false;
  data.assign(buffer.data(), static_cast<std::size_t>(n));
  // The reply goes to the address and port recvfrom reported, which is the sending socket.
  return ::sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len) ==
         static_cast<ssize_t>(reply.size());
}

bool FakeSeat::pending() const {
  pollfd p{m_fd, POLLIN, 0};
  // A zero timeout only checks whether data is waiting.
  return ::poll(&p, 1, 0) > 0;
}

bool FakeSeat::Start() {
  // When the socket is unbound this returns false; when the thread is already running it starts no
  // second thread and returns true.
  if (!m_bound || m_thread.joinable()) return m_bound;
  m_stop = false;
  m_thread = std::thread([this] { run(); });
  return true;
}

void FakeSeat::Stop() {
  // run() polls in kReceiveTickMs slices, so the join waits about one slice plus any datagram
  // being recorded.
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
}

void FakeSeat::AcknowledgeCodes(std::set<std::uint32_t> codes) {
  std::lock_guard guard(m_lock);
  m_ackCodes = std::move(codes);
}

void FakeSeat::run() {
  std::string buffer(kMaxDatagram, '\0');
  while (!m_stop) {
    pollfd p{m_fd, POLLIN, 0};
    // A timeout goes back to check m_stop.
    if (::poll(&p, 1, kReceiveTickMs) <= 0) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) continue;
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    record(std::string(buffer.data(), static_cast<std::size_t>(n)), ip, ntohs(from.sin_port), &from, len);
  }
}

void FakeSeat::record(const std::string& data, const std::string& fromIp, int fromPort, const void* from,
                      unsigned fromLen) {
  const auto& framer = common::TPacketFramer::ForProgram(common::TProgramKind::SeatClient);
  std::vector<TSeatPacket> cut;
  std::string error;
  // The discovery answer is stored whole as a datagram and never cut into packets.
  if (data != common::kDiscoverAnswer) {
    std::string rest = data;
    while (!rest.empty()) {
      std::string packet, after, code;
      // A rest that cannot be cut ends the cutting. Packets cut before it are kept, and one error
      // names the tail's size and the code read from its first bytes.
      if (!framer.CutOnePacket(rest, packet, after, code)) {
        error = "unframeable tail of " + std::to_string(rest.size()) + " bytes (code " +
                std::to_string(common::TPacketHeaderRec::CodeOf(rest)) + ") from " + fromIp;
        break;
      }
      TSeatPacket p;
      p.code = common::TPacketHeaderRec::CodeOf(packet);
      p.param = common::TPacketHeaderRec::ParamOf(packet);
      p.packet = packet;
      p.fromIp = fromIp;
      p.fromPort = fromPort;
      // The seat's table and the shared table must agree, or a peer would cut differently.
      if (packet.size() != common::TMessageCodeTable::LengthOf(p.code)) {
        error = "packet " + std::to_string(p.code) + " of " + std::to_string(packet.size()) +
                " bytes, the table says " + std::to_string(common::TMessageCodeTable::LengthOf(p.code));
      }
      cut.push_back(std::move(p));
      rest = after;
    }
  }
  // At most one acknowledgement per datagram, sent when any of its packets has a listed code.
  bool ack = false;
  {
    std::lock_guard guard(m_lock);
    // The datagram is stored even when cutting failed.
    m_datagrams.push_back({data, fromIp, fromPort});
    for (const auto& p : cut) ack = ack || m_ackCodes.count(p.code) > 0;
    m_packets.insert(m_packets.end(), cut.begin(), cut.end());
    if (!error.empty()) m_errors.push_back(error);
  }
  if (ack) {
    // The seat acknowledges on the sender's own socket, with the header it received.
    ::sendto(m_fd, data.data(), common::TPacketHeaderRec::kSize, 0, static_cast<const sockaddr*>(from), fromLen);
  }
}

std::vector<std::string> FakeSeat::Datagrams() const {
  std::lock_guard guard(m_lock);
  std::vector<std::string> out;
  // Bytes only, without sender address or port.
  for (const auto& d : m_datagrams) out.push_back(d.bytes);
  return out;
}

std::vector<TSeatDatagram> FakeSeat::ReceivedDatagrams() const {
  std::lock_guard guard(m_lock);
  return m_datagrams;
}

std::vector<TSeatPacket> FakeSeat::Packets() const {
  std::lock_guard guard(m_lock);
  return m_packets;
}

std::vector<TSeatPacket> FakeSeat::PacketsOf(std::uint32_t code) const {
  std::lock_guard guard(m_lock);
  std::vector<TSeatPacket> out;
  for (const auto& p : m_packets)
    if (p.code == code) out.push_back(p);
  return out;
}

std::vector<std::string> FakeSeat::FramingErrors() const {
  std::lock_guard guard(m_lock);
  return m_errors;
}

std::size_t FakeSeat::DatagramCount() const {
  std::lock_guard guard(m_lock);
  return m_datagrams.size();
}

void FakeSeat::Clear() {
  // The acknowledged codes survive a Clear.
  std::lock_guard guard(m_lock);
  m_datagrams.clear();
  m_packets.clear();
  m_errors.clear();
}

bool FakeSeat::WaitForPacket(std::uint32_t code, TSeatPacket& out, int timeoutMs) const {
  return waitFor(
      [&] {
        // The first match is returned, so repeated waits give the same packet until Clear().
        const auto found = PacketsOf(code);
        if (found.empty()) return false;
        out = found.front();
        return true;
      },
      timeoutMs);
}

bool FakeSeat::WaitForDatagram(const std::string& text, int timeoutMs) const {
  return waitFor(
      [&] {
        // Needs a whole datagram equal to text, byte for byte.
        for (const auto& d : Datagrams())
          if (d == text) return true;
        return false;
      },
      timeoutMs);
}

bool FakeSeat::WaitForDatagramCount(std::size_t count, int timeoutMs) const {
  // Counts every datagram since the last Clear(), including discovery answers and unframeable
  // ones.
  return waitFor([&] { return DatagramCount() >= count; }, timeoutMs);
}

}  // namespace quorvan::test
