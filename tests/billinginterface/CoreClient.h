#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::common {
struct TPubwinMemberRec;
}

namespace quorvan::test {

// A core service as the billing interface sees it: a TCP client on 127.0.0.1 that sends requests
// and records every answer, cut with the core's framing table.
class CoreClient {
 public:
  struct Answer {
    std::uint32_t code = 0;
    std::int32_t param = 0;
    std::string packet;
    std::chrono::steady_clock::time_point at;  // when it was cut
  };

  CoreClient() = default;
  ~CoreClient();
  CoreClient(const CoreClient&) = delete;
  CoreClient& operator=(const CoreClient&) = delete;

  // Connects to 127.0.0.1:port from the local address fromAddress (another loopback address plays
  // another host).
  bool Connect(std::uint16_t port, const char* fromAddress = "127.0.0.1");
  // True once the billing interface closed the connection.
  bool PeerClosed() const { return m_peerClosed.load(); }
  // The local port of the connection.
  int LocalPort() const;
  void Close();
  bool Send(const std::string& bytes);

  std::vector<Answer> Answers() const;
  std::vector<Answer> AnswersOf(std::uint32_t code) const;
  // Waits (serving the Qt event loop) until an answer matches.
  bool WaitFor(const std::function<bool(const Answer&)>& match, int timeoutMs = 20000) const;
  // Bytes that could not be cut.
  std::size_t Unframed() const;

 private:
  void readLoop();

  int m_fd = -1;
  std::thread m_reader;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_peerClosed{false};
  mutable std::mutex m_lock;  // guards the answers; the reader writes, tests read
  std::vector<Answer> m_answers;
  std::size_t m_unframed = 0;
};

// The JSON text of the list pieces with a tag, joined in order; empty until the last piece came.
std::string JoinedPieces(const std::vector<CoreClient::Answer>& answers, std::uint32_t code, const std::string& tag);

// The core's requests: a member lookup (seat, card, protection) and a list query.
std::string MemberQuery(std::uint32_t code, const std::string& tag, const std::string& name, const std::string& ip);
std::string ListQuery(std::uint32_t code, const std::string& tag, std::int32_t a = 0, std::int32_t b = 0);
// The member reply with a tag, once it came.
bool MemberReply(const CoreClient& core, std::uint32_t code, const std::string& tag, common::TPubwinMemberRec& out,
                 int timeoutMs = 20000);
// The joined list pieces with a tag, once the last came; empty when they did not come.
std::string Pieces(const CoreClient& core, std::uint32_t code, const std::string& tag);

}  // namespace quorvan::test
