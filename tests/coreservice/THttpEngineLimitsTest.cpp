// The HTTP engine against callers that send too much, too slowly or too many: every request too
// long for its connection answered and logged by size and word, the long-request places kept
// for consoles, and uploads bounded in memory and on disk.
#include "coreservice/http/THttpServerObject.h"

#include "common/TLog.h"
#include "platform/Clock.h"
#include "support/HttpTestClient.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using quorvan::core::THttpBodyStore;
using quorvan::core::THttpCommand;
using quorvan::core::THttpCommandTable;
using quorvan::core::THttpServerObject;
using quorvan::test::connectTo;
using quorvan::test::RawReply;
using quorvan::test::rawRequest;
using quorvan::test::readReply;
using quorvan::test::TempDir;
using quorvan::test::waitFor;

namespace {

constexpr const char* kSeat = "127.0.0.2";
constexpr const char* kConsole = "127.0.0.1";
constexpr const char* kOtherPc = "127.0.0.3";

void sendAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;  // closed by the server: what it answered is read next
    done += static_cast<std::size_t>(n);
  }
}

// True once the server closed fd (or reset it); what it answered before is read and dropped.
bool closedByServer(int fd) {
  char buffer[4096];
  while (true) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) continue;
    return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

// Everything the server sends on fd until it closes it.
std::string readToEnd(int fd) {
  std::string data;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) data.append(buffer, static_cast<std::size_t>(got));
  return data;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::vector<fs::path> bodyFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().filename().string().rfind(THttpBodyStore::kFilePrefix, 0) == 0) files.push_back(entry.path());
  return files;
}

class HttpEngineLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_log.setDebugOutput([this](std::string_view line) {
      std::lock_guard lock(m_linesLock);
      m_lines.emplace_back(line);
    });
    m_log.Start();
    m_table.SetHandler("echo", [](const THttpCommand& cmd) { return "echo:" + std::to_string(cmd.rawPath.size()); });
    m_table.SetPostHandler([this](const THttpCommand& cmd) { return onPost(cmd); });
    m_server = std::make_unique<THttpServerObject>(m_dir.path(), m_dir.path(), m_table, m_clock, &m_log);
    m_server->SetBindAddress("127.0.0.1");
    m_server->SetDefaultPort(0);
    m_server->SetUploadFolder(uploads());
    ASSERT_TRUE(m_server->Start());
    m_port = m_server->Port();
  }
  void TearDown() override {
    m_server->Stop();
    m_log.Stop();
  }

  fs::path uploads() const { return m_dir.path() / "uploads"; }

  // The upload handler: what it got, as a song upload handler sees it.
  std::string onPost(const THttpCommand& cmd) {
    std::string body = cmd.body;
    if (!cmd.bodyFile.empty()) {
      std::ifstream in(cmd.bodyFile, std::ios::binary);
      body.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (body.empty()) return "{\"status\":0}";
    return std::string(cmd.bodyFile.empty() ? "memory:" : "file:") + std::to_string(body.size()) + ":" +
           (body == std::string(body.size(), body[0]) ? "whole" : "mixed");
  }

  bool logged(const std::string& text) {
    return waitFor([&] { return loggedAnywhere(text); });
  }
  std::string linesText() {
    std::lock_guard lock(m_linesLock);
    std::string text;
    for (const std::string& line : m_lines) text += line + "\n";
    return text;
  }
  bool loggedAnywhere(const std::string& text) {
    std::lock_guard lock(m_linesLock);
    for (const std::string& line : m_lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  // The status a request of a target of targetBytes (and a header of headerBytes) gets; 0 when
  // the connection ended without an answer.
  int statusOf(std::size_t targetBytes, std::size_t headerBytes, const char* from) {
    const std::string prefix = "/Client/echo/";
    const std::string target = prefix + std::string(targetBytes - prefix.size(), 'x');
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (headerBytes > 0) request += "X-Pad: " + std::string(headerBytes, 'p') + "\r\n";
    request += "Connection: close\r\n\r\n";
    const int fd = connectTo(m_port, from);
    sendAll(fd, request);
    int status = 0;
    try {
      const RawReply reply = readReply(fd, false);
      status = reply.status;
      if (status == 200 && reply.body != "echo:" + std::to_string(targetBytes)) status = -1;
    } catch (const std::exception&) {
    }
    ::close(fd);
    return status;
  }

  TempDir m_dir;
  quorvan::common::TLog m_log{1, m_dir.path() / "log", quorvan::common::TLog::kDefaultRetentionDays};
  std::mutex m_linesLock;
  std::vector<std::string> m_lines;
  quorvan::platform::ManualClock m_clock{QDateTime(QDate(2024, 3, 5), QTime(14, 3, 7), Qt::UTC)};
  THttpCommandTable m_table;
  std::unique_ptr<THttpServerObject> m_server;
  int m_port = 0;
};

// Sizes around each limit of a seat's connection: the target (12,288 bytes), the head (16 KiB;
// the engine reads no further); every refusal answered and logged with the caller's address,
// the size or where reading stopped, and the command word, never the path.
TEST_F(HttpEngineLimitsTest, EveryRequestTooLongForASeatsConnectionIsAnsweredAndLogged) {
  const struct {
    std::size_t target;
    std::size_t header;
    int status;
    const char* logged;  // nullptr: nothing
  } rows[] = {
      {12288, 0, 200, nullptr},
      {12289, 0, 414, "request of 12289 bytes from 127.0.0.2 refused (command word echo)"},
      {16300, 0, 414, "request of 16300 bytes from 127.0.0.2 refused (command word echo)"},
      {16380, 0, 414, "request of more than 16384 bytes from 127.0.0.2 refused by the HTTP engine (command word echo)"},
      {100, 16000, 200, nullptr},
      {100, 16300, 431, "request head of more than 16384 bytes from 127.0.0.2 refused by the HTTP engine"},
      {100, 40000, 431, "request head of more than 16384 bytes from 127.0.0.2 refused by the HTTP engine"},
  };
  std::uint64_t refusals = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.target) + " + " + std::to_string(row.header));
    EXPECT_EQ(statusOf(row.target, row.header, kSeat), row.status);
    if (row.logged == nullptr) continue;
    ++refusals;
    EXPECT_EQ(m_server->OversizeRefusals(), refusals);
    EXPECT_TRUE(logged(row.logged));
  }
  EXPECT_FALSE(loggedAnywhere("xxxxxxxx"));
  EXPECT_FALSE(loggedAnywhere("pppppppp"));
}

// Empty lines before a request count as bytes of its head: a caller sending nothing else is
// answered 431 where the head's limit ends, from a console's address too (blank lines never
// take a long-request place), instead of being kept with all it sent until the head's time limit.
TEST_F(HttpEngineLimitsTest, BlankLinesBeforeARequestFillItsHeadsLimit) {
  m_server->AddLongRequestPeer(kConsole);
  std::string blank;
  for (int i = 0; i < 10000; ++i) blank += "\r\n";
  for (const char* from : {kSeat, kConsole}) {
    SCOPED_TRACE(from);
    const int fd = connectTo(m_port, from);
    sendAll(fd, blank);
    const std::string answer = readToEnd(fd);
    ::close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 431 ", 0), 0u) << answer;
    EXPECT_TRUE(logged("request head of more than 16384 bytes from " + std::string(from) +
                       " refused by the HTTP engine (command word ?)"));
  }
  EXPECT_FALSE(loggedAnywhere("long request from"));
}

// From a console's address a request takes a long-request place when it needs one: the target
// may be 768 KiB there, and past that it is refused as on a seat's connection.
TEST_F(HttpEngineLimitsTest, EveryRequestTooLongForAConsolesConnectionIsAnsweredAndLogged) {
  m_server->AddLongRequestPeer(kConsole);
  const std::size_t limit = THttpServerObject::kMaxLongRequestTargetBytes;
  EXPECT_EQ(statusOf(300000, 0, kConsole), 200);
  EXPECT_EQ(statusOf(limit, 0, kConsole), 200);
  EXPECT_EQ(statusOf(limit + 1, 0, kConsole), 414);
  EXPECT_TRUE(logged("request of " + std::to_string(limit + 1) + " bytes from 127.0.0.1 refused (command word echo)"));
  EXPECT_EQ(statusOf(2 * THttpServerObject::kLongRequestMemoryBytes, 0, kConsole), 414);
  EXPECT_TRUE(logged("request of more than " + std::to_string(THttpServerObject::kLongRequestMemoryBytes) +
                     " bytes from 127.0.0.1 refused by the HTTP engine (command word echo)"));
  // The same from a seat's address.
  EXPECT_EQ(statusOf(300000, 0, kSeat), 414);
  EXPECT_EQ(m_server->OversizeRefusals(), 3u);
  EXPECT_FALSE(loggedAnywhere("xxxxxxxx"));
}

// One PC with a console link of its own holds every connection it can, each with a long request
// it never finishes: it gets its share of the long-request places and no more, its requests give
// way after a few seconds, and the console's long request is answered all along.
TEST_F(HttpEngineLimitsTest, OnePcCannotHoldTheConsolesLongRequestPlaces) {
  m_server->AddLongRequestPeer(kConsole);
  m_server->AddLongRequestPeer(kOtherPc);
  constexpr std::size_t kHeld = THttpServerObject::kLongRequestPlaces + 8;
  const std::string unfinished = "GET /Console/echo/" + std::string(20000, 'x');
  std::vector<int> held;
  for (std::size_t i = 0; i < kHeld; ++i) {
    held.push_back(connectTo(m_port, kOtherPc));
    sendAll(held.back(), unfinished);
  }
  // Those past the address's share are refused (414) at once; the others hold their places.
  std::size_t refused = 0;
  ASSERT_TRUE(waitFor([&] {
    refused = 0;
    for (const int fd : held) refused += closedByServer(fd);
    return refused == kHeld - THttpServerObject::kLongRequestPlacesPerAddress;
  })) << refused;
  EXPECT_TRUE(logged("long request from 127.0.0.3 refused: its address holds its share of"));

  for (int i = 0; i < 3; ++i) EXPECT_EQ(statusOf(300000, 0, kConsole), 200) << i;

  // The places held give way after a few seconds.
  ASSERT_TRUE(waitFor([&] {
    for (const int fd : held)
      if (!closedByServer(fd)) return false;
    return true;
  }));
  EXPECT_TRUE(logged("long request from 127.0.0.3 not whole within"));
  for (const int fd : held) ::close(fd);
  EXPECT_EQ(statusOf(300000, 0, kOtherPc), 200);
}

// Uploads: a large body goes to a file of the upload folder as it arrives; one PC holds at most
// its share of uploads under way, the one past it is refused (answered as failed, never as
// stored) and logged, while a seat on another PC uploads its song; the files of broken-off
// uploads go, and so do those an earlier run left.
TEST_F(HttpEngineLimitsTest, UploadsAreBoundedAndAnotherPcStillUploads) {
  const std::string head = "POST /Client/postmp3/singer/song HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 40000000\r\n\r\n";
  std::vector<int> stalled;
  for (std::size_t i = 0; i < THttpBodyStore::kUploadsPerAddress; ++i) {
    stalled.push_back(connectTo(m_port, kSeat));
    sendAll(stalled.back(), head + std::string(200000, 'a'));
  }
  ASSERT_TRUE(waitFor([&] { return bodyFiles(uploads()).size() == THttpBodyStore::kUploadsPerAddress; }));

  const int past = connectTo(m_port, kSeat);
  sendAll(past, head + std::string(1000, 'a'));
  const RawReply refused = readReply(past, false);
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.body, "{\"status\":0}");
  EXPECT_EQ(refused.header("connection"), "close");
  ::close(past);
  EXPECT_TRUE(logged("upload from 127.0.0.2 refused: uploads under way at their bound"));

  const std::string song(3000000, 's');
  EXPECT_EQ(rawRequest(m_port, "/Client/postmp3/singer/song", "POST", kOtherPc, song).body, "file:3000000:whole");
  EXPECT_EQ(rawRequest(m_port, "/Client/postmp3/singer/song", "POST", kOtherPc, "sssss").body, "memory:5:whole");

  for (const int fd : stalled) ::close(fd);
  EXPECT_TRUE(waitFor([&] { return bodyFiles(uploads()).empty(); }));

  // A file left by a core that stopped during an upload goes at the next start.
  m_server->Stop();
  std::ofstream(uploads() / (std::string(THttpBodyStore::kFilePrefix) + "1-1" + THttpBodyStore::kFileSuffix)) << "left";
  std::ofstream(uploads() / "singer-song.mp3") << "a song";
  ASSERT_TRUE(m_server->Start());
  EXPECT_TRUE(bodyFiles(uploads()).empty());
  EXPECT_TRUE(fs::exists(uploads() / "singer-song.mp3"));
}

// An upload cut off by its sender, with its last bytes (FIN in the same segment, which epoll
// tells once, with those bytes) or by a reset: its file and its upload place go at once, logged
// as broken off, not when the idle limit finds it stalled.
TEST_F(HttpEngineLimitsTest, AnUploadCutOffByItsSenderIsFreedAtOnce) {
  const std::string head =
      "POST /Client/postmp3/singer/song HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 40000000\r\n\r\n";
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    const int fd = connectTo(m_port, kSeat);
    sendAll(fd, head);
    // The head was read and the socket found drained: the next bytes come to an idle connection.
    ASSERT_EQ(readReply(fd, true).status, 100);
    ASSERT_TRUE(waitFor([&] { return bodyFiles(uploads()).size() == 1; }));
    const std::size_t brokenOff = countOf(linesText(), "request body from 127.0.0.2 broken off by its sender");
    int held = fd;
    if (reset) {
      sendAll(fd, std::string(100000, 'a'));
      const linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      ::close(fd);
      held = -1;
    } else {
      // Held back (MSG_MORE) and sent with the FIN in one segment.
      const std::string part(1000, 'a');
      ASSERT_EQ(::send(fd, part.data(), part.size(), MSG_MORE | MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
      ::shutdown(fd, SHUT_WR);
    }
    // Whichever line comes first tells how the engine saw the end.
    ASSERT_TRUE(waitFor([&] {
      const std::string text = linesText();
      return countOf(text, "broken off by its sender") > brokenOff || countOf(text, "stalled") > 0;
    }));
    EXPECT_EQ(countOf(linesText(), "stalled"), 0u);
    EXPECT_TRUE(waitFor([&] { return bodyFiles(uploads()).empty(); }));
    if (held >= 0) ::close(held);
  }
  // Every upload place of the address is free again.
  std::vector<int> uploading;
  for (std::size_t i = 0; i < THttpBodyStore::kUploadsPerAddress; ++i) {
    uploading.push_back(connectTo(m_port, kSeat));
    sendAll(uploading.back(), head);
    EXPECT_EQ(readReply(uploading.back(), true).status, 100) << i;
  }
  EXPECT_EQ(bodyFiles(uploads()).size(), THttpBodyStore::kUploadsPerAddress);
  EXPECT_FALSE(loggedAnywhere("refused: uploads under way"));
  for (const int fd : uploading) ::close(fd);
}

// A request whose length is in doubt: a Content-Length that is no plain number or does not fit
// (2^64 wrapped to 0 and 4 before, so the request after it was answered as a second one),
// two lengths, or chunked beside a length or in HTTP/1.0 (read by its chunks). Each is answered
// once and its connection closed: what follows it in the same packet is never a request.
TEST_F(HttpEngineLimitsTest, ARequestWhoseLengthIsInDoubtIsAnsweredOnceAndEndsItsConnection) {
  const std::string post = "POST /Client/postmp3/a/b HTTP/1.1\r\nHost: x\r\n";
  const std::string next = "GET /Client/echo/1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string chunks = "3\r\naaa\r\n0\r\n\r\n";
  const struct {
    std::string request;
    const char* first;  // the first answer's status line and body
    std::size_t answers;
  } rows[] = {
      {post + "Content-Length: 4\r\n\r\naaaa", "HTTP/1.1 200 OK memory:4:whole", 2},  // the table sees two
      {post + "Content-Length: 18446744073709551616\r\n\r\n", "HTTP/1.1 400 Bad Request ", 1},
      {post + "Content-Length: 18446744073709551620\r\n\r\naaaa", "HTTP/1.1 400 Bad Request ", 1},
      {post + "Content-Length: 99999999999999999999999\r\n\r\n", "HTTP/1.1 400 Bad Request ", 1},
      {post + "Content-Length: +4\r\n\r\naaaa", "HTTP/1.1 400 Bad Request ", 1},
      {post + "Content-Length: 0x4\r\n\r\naaaa", "HTTP/1.1 400 Bad Request ", 1},
      {post + "Content-Length: 4\r\nContent-Length: 5\r\n\r\naaaa", "HTTP/1.1 400 Bad Request ", 1},
      {post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks, "HTTP/1.1 200 OK memory:3:whole", 1},
      {post + "Transfer-Encoding: chunked\r\nContent-Length: 0\r\n\r\n" + chunks, "HTTP/1.1 200 OK memory:3:whole", 1},
      {"POST /Client/postmp3/a/b HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks,
       "HTTP/1.1 200 OK memory:3:whole", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    const int fd = connectTo(m_port, kSeat);
    sendAll(fd, row.request + next);
    const std::string answers = readToEnd(fd);
    EXPECT_TRUE(closedByServer(fd));  // not the client's read timing out
    ::close(fd);
    EXPECT_EQ(countOf(answers, "HTTP/1.1 "), row.answers) << answers;
    const std::size_t headEnd = answers.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << answers;
    const std::string head = answers.substr(0, headEnd);
    const std::string body = answers.substr(headEnd + 4, answers.find("HTTP/1.1 ", headEnd) - headEnd - 4);
    EXPECT_EQ(head.substr(0, head.find("\r\n")) + " " + body, row.first) << answers;
    if (row.answers == 1) {
      EXPECT_NE(head.find("\r\nConnection: close"), std::string::npos) << answers;
    }
  }
}

// A chunked upload (as some clients send) and one sent after "Expect: 100-continue" (libcurl's
// way for uploads) reach the handler whole; pipelined requests are answered in order.
TEST_F(HttpEngineLimitsTest, ChunkedAndExpectingUploadsAndPipelinedRequests) {
  const int fd = connectTo(m_port, kSeat);
  std::string chunked = "POST /Client/postmp3/a/b HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 100; ++i) chunked += "3e8\r\n" + std::string(1000, 'c') + "\r\n";
  chunked += "0\r\n\r\n";
  sendAll(fd, chunked);
  EXPECT_EQ(readReply(fd, false).body, "file:100000:whole");

  sendAll(fd, "POST /Client/postmp3/a/b HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  EXPECT_EQ(readReply(fd, true).status, 100);
  sendAll(fd, "eeeee");
  EXPECT_EQ(readReply(fd, false).body, "memory:5:whole");

  sendAll(fd, "GET /Client/echo/1 HTTP/1.1\r\nHost: x\r\n\r\nHEAD /Client/echo/22 HTTP/1.1\r\nHost: x\r\n\r\n"
              "GET /Client/echo/333 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string answers;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answers.append(buffer, static_cast<std::size_t>(got));
  const std::size_t first = answers.find("\r\n\r\necho:14HTTP/1.1 200 OK\r\n");
  const std::size_t second = answers.find("Content-Length: 7\r\n\r\nHTTP/1.1 200 OK\r\n");
  const std::size_t third = answers.find("Connection: close\r\nContent-Length: 7\r\n\r\necho:16");
  EXPECT_NE(first, std::string::npos) << answers;
  EXPECT_LT(first, second) << answers;
  EXPECT_LT(second, third) << answers;
  EXPECT_EQ(answers.size(), third + std::string("Connection: close\r\nContent-Length: 7\r\n\r\necho:16").size());
  ::close(fd);
}

}  // namespace
