/*
 * Floods the billing interface with correctly framed requests that carry random bodies. Start
 * connects and runs a writer thread that sends batches of packets for the given codes in turn,
 * plus, when asked, a reader that drops answers. Stop shuts the socket down to unblock both
 * threads, then joins and closes.
 */
#include "JunkSender.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketFramer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

namespace quorvan::test {

namespace {

constexpr int kPacketsPerWrite = 256;

// A request's header with a random body of its length: the interface cuts it as that request.
std::string junkPacket(std::uint32_t code, std::mt19937& random) {
  const auto& framer = common::TPacketFramer::ForProgram(common::TProgramKind::BillingInterface);
  std::string packet(static_cast<std::size_t>(framer.LengthOf(code)), '\0');
  // The code fills the first bytes in host byte order; the rest up to offset 8 stays zero.
  std::memcpy(packet.data(), &code, sizeof code);
  for (std::size_t i = 8; i < packet.size(); ++i) packet[i] = static_cast<char>(random() & 0xFF);
  return packet;
}

}  // namespace

std::vector<std::uint32_t> LookupCodes() {
  return {common::MSG_BIL_SEAT_MEMBER_QUERY, common::MSG_BIL_CARD_QUERY, common::MSG_BIL_PROTECT_QUERY};
}

std::vector<std::uint32_t> ListCodes() {
  return {common::MSG_BIL_STATS_QUERY,       common::MSG_BIL_RECHARGE_QUERY,    common::MSG_BIL_ONLINE_MEMBERS_QUERY,
          common::MSG_BIL_ONLINE_PCS_QUERY,  common::MSG_BIL_DRAW_POOL_QUERY,   common::MSG_BIL_DRAW_MEMBERS_QUERY,
          common::MSG_BIL_ONLINE_STATS_QUERY};
}

JunkSender::~JunkSender() { Stop(); }

bool JunkSender::Start(std::uint16_t port, std::vector<std::uint32_t> codes, unsigned seed, bool readsAnswers) {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
  m_writer = std::thread([this, codes = std::move(codes), seed] {
    std::mt19937 random(seed);
    std::size_t next = 0;
    while (!m_stop) {
      std::string chunk;
      // next runs on across batches, so with three codes the packets go A, B, C, A and so on
      // without restarting.
      for (int i = 0; i < kPacketsPerWrite; ++i) chunk += junkPacket(codes[next++ % codes.size()], random);
      for (std::size_t off = 0; off < chunk.size();) {
        // Blocks while the interface reads nothing from us; Stop shuts the socket down.
        const ssize_t n = ::send(m_fd, chunk.data() + off, chunk.size() - off, MSG_NOSIGNAL);
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE, which ends the
        // writer.
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
        m_bytes += static_cast<std::uint64_t>(n);
      }
      // A batch cut short by Stop adds to BytesSent but not to PacketsSent.
      m_packets += kPacketsPerWrite;
    }
  });
  if (readsAnswers) {
    m_reader = std::thread([this] {
      char buffer[65536];
      // Reading keeps the answers from filling the socket buffers until shutdown makes recv return
      // zero or less.
      while (::recv(m_fd, buffer, sizeof buffer, 0) > 0) {
      }
    });
  }
  return true;
}

void JunkSender::Stop() {
  m_stop = true;
  if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
  if (m_writer.joinable()) m_writer.join();
  if (m_reader.joinable()) m_reader.join();
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

}  // namespace quorvan::test
