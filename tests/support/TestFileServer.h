#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace quorvan::test {

// A small HTTP server on 127.0.0.1 and a free port for download tests: serves bodies from
// memory or files from disk by exact request target, answers 404 otherwise, and records every
// request as "METHOD target" (raw target, before decoding).
class TestFileServer {
 public:
  // host: a loopback address to listen on (a stranger's machine at 127.0.0.77, say).
  explicit TestFileServer(std::string host = "127.0.0.1");
  ~TestFileServer();
  TestFileServer(const TestFileServer&) = delete;
  TestFileServer& operator=(const TestFileServer&) = delete;

  std::uint16_t port() const { return m_port; }
  // "http://<host>:<port>"
  std::string base() const;

  // target is the raw request target ("/pic/a.jpg", "/%E5%9B%BE.jpg").
  void setBody(const std::string& target, const std::string& body);
  // Sent chunked, without a Content-Length (also for HEAD).
  void setBodyWithoutLength(const std::string& target, const std::string& body);
  // Streamed from disk with its length.
  void setFile(const std::string& target, const std::filesystem::path& file);
  // Sends this many body bytes, then stalls for stallMs (or until the server stops) before closing.
  void setStalling(const std::string& target, const std::string& body, int stallMs);
  // A server that never finishes: one byte every stepMs (fast enough for any read time-out),
  // chunked, until the client goes away or the server stops (or a minute has passed).
  void setTrickling(const std::string& target, int stepMs);
  // A body without end: blocks of zeros as fast as the client takes them, chunked, until the
  // client goes away or the server stops (or kEndlessCapBytes were sent).
  // announcedBytes > 0: a HEAD gets that length, as a server whose file grew or that lies would.
  void setEndless(const std::string& target, std::size_t announcedBytes = 0);
  static constexpr std::uint64_t kEndlessCapBytes = 8ull << 30;
  // A file that grew between a HEAD and a GET: a HEAD announces headBytes, a GET announces
  // getBytes and sends that many zeros.
  void setGrown(const std::string& target, std::size_t headBytes, std::size_t getBytes);
  // How one GET of a body goes: its first sendBytes, then a hold of holdMs (cut short when the
  // server stops), then the rest (whole) or a close before the end.
  struct Take {
    std::size_t sendBytes = 0;
    int holdMs = 0;
    bool whole = true;
  };
  // The n-th GET of target goes as takes[n-1], later ones whole at once; a HEAD announces the body.
  void setTakes(const std::string& target, const std::string& body, std::vector<Take> takes);

  // The first request the server gets, whatever its target, is answered only after holdMs (cut
  // short when the server stops); every other at once.
  void holdFirstRequest(int holdMs);

  std::vector<std::string> requests() const;
  int count(const std::string& methodAndTarget) const;

 private:
  struct Entry {
    std::string body;
    std::filesystem::path file;
    bool withoutLength = false;
    int stallMs = 0;
    int trickleStepMs = 0;
    bool endless = false;
    std::size_t announcedBytes = 0;
    std::size_t grownBytes = 0;
    std::vector<Take> takes;
  };

  std::string m_host;
  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  std::uint16_t m_port = 0;
  mutable std::mutex m_lock;  // guards m_entries and m_requests (server threads and the test)
  std::map<std::string, Entry> m_entries;
  std::vector<std::string> m_requests;
  int m_holdFirstMs = 0;
  std::atomic<bool> m_stopping{false};
};

}  // namespace quorvan::test
