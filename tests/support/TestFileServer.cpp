/*
 * Serves test downloads over HTTP with cpp-httplib: one catch-all handler looks up the raw request
 * target in m_entries and picks a way of answering from the entry's fields, from a plain body to
 * bodies that stall, trickle, grow or never end. The set functions replace a target's entry whole
 * under m_lock, and the handler copies the entry under the same lock before answering, so a test
 * may change entries while requests are in flight. Every waiting loop checks m_stopping, which the
 * destructor sets before stopping the server, so no hold keeps the join waiting.
 */
#include "support/TestFileServer.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <fstream>

namespace quorvan::test {

TestFileServer::TestFileServer(std::string host)
    : m_host(std::move(host)), m_server(std::make_unique<httplib::Server>()) {
  // Runs on the server's worker threads; HEAD requests reach this Get handler too, which is why
  // several branches check req.method.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    Entry entry;
    bool found = false;
    std::optional<Take> take;
    int holdMs = 0;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_requests.push_back(req.method + " " + req.target);
      // The hold applies only to the request that made m_requests one long, the very first one the
      // server has recorded for any target.
      if (m_requests.size() == 1) holdMs = m_holdFirstMs;
      const auto it = m_entries.find(req.target);
      if (it != m_entries.end()) {
        entry = it->second;
        found = true;
      }
      // n counts the recorded lines equal to this one, so it is the GET count for this target,
      // HEAD lines not included: the third GET of a target with two takes goes past the list and
      // is answered whole.
      if (req.method == "GET" && !entry.takes.empty()) {
        const auto n = static_cast<std::size_t>(
            std::count(m_requests.begin(), m_requests.end(), m_requests.back()));
        if (n <= entry.takes.size()) take = entry.takes[n - 1];
      }
    }
    const auto heldUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs);
    while (!m_stopping && std::chrono::steady_clock::now() < heldUntil) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The hold above runs before this check, so a first request for an unknown target is also
    // delayed before its 404.
    if (!found) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    // The branches are tried in this order, and only the first match answers; each setter fills
    // just its own fields, so in practice one applies per entry.
    if (entry.trickleStepMs > 0) {
      const int stepMs = entry.trickleStepMs;
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      // No length is announced; each call sleeps one step and sends one byte, ending the response
      // when the server stops or a minute after the request arrived.
      res.set_chunked_content_provider("application/octet-stream", [this, stepMs, until](std::size_t, httplib::DataSink& sink) {
        if (m_stopping || std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
        return sink.write("x", 1);
      });
    } else if (take) {
      const std::string body = entry.body;
      const Take t = *take;
      // cpp-httplib calls the provider with the offset reached so far: with a 10-byte body and
      // sendBytes 4, the first call writes bytes 0 to 3, the next call at offset 4 holds, then
      // writes the last 6 or returns false so the connection closes short.
      res.set_content_provider(body.size(), "application/octet-stream",
                               [this, body, t](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset < t.sendBytes) return sink.write(body.data() + offset, t.sendBytes - offset);
                                 const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(t.holdMs);
                                 while (!m_stopping && std::chrono::steady_clock::now() < until)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                 return t.whole && sink.write(body.data() + offset, body.size() - offset);
                               });
    } else if (entry.grownBytes > 0) {
      // One shared 64 KiB block of zeros is reused for every write, so a large grown size costs no
      // memory of its own.
      auto zeros = std::make_shared<std::string>(1 << 16, '\0');
      const bool head = req.method == "HEAD";
      // A HEAD announces the old size and writes nothing; a GET announces grownBytes and is fed up
      // to 64 KiB per call.
      res.set_content_provider(head ? entry.announcedBytes : entry.grownBytes, "application/octet-stream",
                               [this, zeros, head](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                 if (head) return true;
                                 return !m_stopping && sink.write(zeros->data(), std::min(length, zeros->size()));
                               });
    } else if (entry.endless && entry.announcedBytes > 0 && req.method == "HEAD") {
      res.set_content_provider(entry.announcedBytes, "application/octet-stream",
                               [](std::size_t, std::size_t, httplib::DataSink&) { return true; });
    } else if (entry.endless) {
      auto zeros = std::make_shared<std::string>(1 << 16, '\0');
      // Chunked, so there is no length; the offset reaches kEndlessCapBytes only after as many 64
      // KiB blocks as that takes.
      res.set_chunked_content_provider("application/octet-stream", [this, zeros](std::size_t offset, httplib::DataSink& sink) {
        if (m_stopping || offset >= kEndlessCapBytes) return false;
        return sink.write(zeros->data(), zeros->size());
      });
    } else if (!entry.file.empty()) {
      const auto size = static_cast<std::size_t>(std::filesystem::file_size(entry.file));
      // The stream is shared so that it lives as long as the provider copies; each call seeks to
      // the offset and sends at most 64 KiB, as many bytes as the read returned.
      auto in = std::make_shared<std::ifstream>(entry.file, std::ios::binary);
      res.set_content_provider(size, "application/octet-stream",
                               [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 std::vector<char> buffer(std::min<std::size_t>(length, 1 << 16));
                                 in->seekg(static_cast<std::streamoff>(offset));
                                 in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                                 sink.write(buffer.data(), static_cast<std::size_t>(in->gcount()));
                                 return true;
                               });
    } else if (entry.withoutLength) {
      const std::string body = entry.body;
      // The whole body goes in the first call, then done() ends the chunked response.
      res.set_chunked_content_provider("application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
        if (offset < body.size()) sink.write(body.data() + offset, body.size() - offset);
        sink.done();
        return true;
      });
    } else if (entry.stallMs > 0) {
      const std::string body = entry.body;
      const int stallMs = entry.stallMs;
      // One byte more than the body is announced, so the client keeps waiting after the body for a
      // byte that never comes until the provider returns false and the connection closes.
      res.set_content_provider(body.size() + 1, "application/octet-stream",
                               [this, body, stallMs](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset < body.size()) {
                                   sink.write(body.data(), body.size());
                                   return true;
                                 }
                                 // Cut short when the server stops, so a long stall does not hold the test's end.
                                 const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(stallMs);
                                 while (!m_stopping && std::chrono::steady_clock::now() < until)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                 return false;
                               });
    } else {
      res.set_content(entry.body, "application/octet-stream");
    }
  };
  m_server->Get(".*", handler);
  // Binding to any port picks a free one before the listening thread starts, so port() and base()
  // are valid as soon as the constructor returns.
  m_port = static_cast<std::uint16_t>(m_server->bind_to_any_port(m_host));
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TestFileServer::~TestFileServer() {
  // Set before stop() so that holds, stalls and trickles in worker threads end promptly and the
  // join does not wait on them.
  m_stopping = true;
  m_server->stop();
  if (m_thread.joinable()) m_thread.join();
}

std::string TestFileServer::base() const { return "http://" + m_host + ":" + std::to_string(m_port); }

void TestFileServer::setBody(const std::string& target, const std::string& body) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Aggregate order is body, file, withoutLength, stallMs; the other fields keep their defaults.
  m_entries[target] = Entry{body, {}, false, 0};
}

void TestFileServer::setBodyWithoutLength(const std::string& target, const std::string& body) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_entries[target] = Entry{body, {}, true, 0};
}

void TestFileServer::setFile(const std::string& target, const std::filesystem::path& file) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_entries[target] = Entry{{}, file, false, 0};
}

void TestFileServer::setStalling(const std::string& target, const std::string& body, int stallMs) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_entries[target] = Entry{body, {}, false, stallMs};
}

void TestFileServer::setTrickling(const std::string& target, int stepMs) {
  std::lock_guard<std::mutex> lock(m_lock);
  Entry entry;
  // A step of zero or less is raised to one millisecond, since a zero step would mean no trickle
  // in the handler.
  entry.trickleStepMs = std::max(1, stepMs);
  m_entries[target] = entry;
}

void TestFileServer::setEndless(const std::string& target, std::size_t announcedBytes) {
  std::lock_guard<std::mutex> lock(m_lock);
  Entry entry;
  entry.endless = true;
  entry.announcedBytes = announcedBytes;
  m_entries[target] = entry;
}

void TestFileServer::setGrown(const std::string& target, std::size_t headBytes, std::size_t getBytes) {
  std::lock_guard<std::mutex> lock(m_lock);
  Entry entry;
  entry.announcedBytes = headBytes;
  entry.grownBytes = getBytes;
  m_entries[target] = entry;
}

void TestFileServer::setTakes(const std::string& target, const std::string& body, std::vector<Take> takes) {
  std::lock_guard<std::mutex> lock(m_lock);
  Entry entry;
  entry.body = body;
  entry.takes = std::move(takes);
  m_entries[target] = entry;
}

void TestFileServer::holdFirstRequest(int holdMs) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_holdFirstMs = holdMs;
}

std::vector<std::string> TestFileServer::requests() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_requests;
}

int TestFileServer::count(const std::string& methodAndTarget) const {
  std::lock_guard<std::mutex> lock(m_lock);
  int n = 0;
  // Matches whole lines exactly, for example "GET /a.jpg", so a HEAD of the same target is not
  // counted.
  for (const auto& r : m_requests) n += r == methodAndTarget ? 1 : 0;
  return n;
}

}  // namespace quorvan::test
