#pragma once

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvan::test {

// A core service's HTTP interface whose answers a test scripts: every GET is recorded with its
// raw target, and answered by the reply set for its command word (the third path item, any
// case), "-1" otherwise. Runs on 127.0.0.1 at a free port on its own thread.
class SeatFakeCore {
 public:
  SeatFakeCore() {
    m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::string word;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_targets.push_back(request.target);
        std::size_t start = 1;
        start = request.target.find('/', start) + 1;
        word = request.target.substr(start, request.target.find('/', start) - start);
        for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const auto& [w, reply] : m_replies) {
          if (w == word) {
            response.set_content(reply, "text/html");
            return;
          }
        }
      }
      response.set_content("-1", "text/html");
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::yield();
  }
  ~SeatFakeCore() {
    m_server.stop();
    m_thread.join();
  }
  int port() const { return m_port; }
  // The reply to a command word (lower case).
  void set(const std::string& word, const std::string& reply) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_replies.emplace_back(word, reply);
    for (auto it = m_replies.begin(); it + 1 != m_replies.end();) {
      if (it->first == word) {
        it = m_replies.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::vector<std::string> targets() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_targets;
  }
  std::size_t countOf(const std::string& part) const {
    std::size_t n = 0;
    for (const auto& t : targets()) n += t.find(part) != std::string::npos;
    return n;
  }

 private:
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  mutable std::mutex m_lock;  // guards m_replies and m_targets: the server thread reads and records, the test sets
  std::vector<std::pair<std::string, std::string>> m_replies;
  std::vector<std::string> m_targets;
};

}  // namespace quorvan::test
