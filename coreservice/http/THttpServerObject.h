#pragma once

#include "common/TRateLimit.h"
#include "coreservice/http/THttpBodyStore.h"
#include "coreservice/http/THttpCommandTable.h"
#include "coreservice/http/THttpConnectionHost.h"
#include "coreservice/http/THttpExchange.h"
#include "coreservice/http/THttpFileServer.h"
#include "coreservice/http/THttpRequestParser.h"
#include "coreservice/http/THttpShares.h"
#include "coreservice/http/THttpWorkerPool.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvan::platform {
class Clock;
}
namespace quorvan::common {
class TLog;
}

namespace quorvan::core {

class THttpEventLoop;

// The core service's HTTP interface on ServerHttpPort: one handler receives every GET, HEAD
// and POST request, splits the raw path into items (THttpPathSplitter), and dispatches on item
// 2 without case: the file words image, music and updateexe go to THttpFileServer, every other
// word to its row of the command table; POST goes to the table's POST handler (song upload).
// Anything unknown, refused or failed is answered "-1". Under the first segment "contorl", and
// for local-only rows, only callers on 127.0.0.1 are answered.
//
// The engine is our own small HTTP/1.1 server: a few event threads (THttpEventLoop, at most
// kMaxEventThreads), each with its own listen socket on the port and its connections
// (THttpConnection) in one epoll set, so an idle keep-alive connection costs no processor time
// and no buffer. Quick commands (marked in the table) and files are answered on the event
// thread that read them; every other request (uploads, commands that may wait) is handed to a
// request thread (THttpWorkerPool, up to kMaxConnections threads, started on demand) while its
// connection reads no more, so a command that waits holds up no other request. Files are opened
// once where they are found and checked, and sent from that descriptor with sendfile; a file
// named in another case in a folder not listed yet is looked up on a request thread, which waits
// for the listing (THttpFolderIndex).
//
// Limits: kMaxConnections open connections, half of them at most from one address; a request
// target of kMaxRequestTargetBytes and a head of kMaxRequestHeadBytes, or, for a request from an
// address that holds a console link once it shows it needs it, a long-request place
// (kLongRequestPlaces, kLongRequestPlacesPerAddress from one address) with
// kMaxLongRequestTargetBytes; bodies in memory or spooled to the upload folder within the
// bounds of THttpBodyStore. Whatever is refused is answered and logged with the caller's
// address, a few lines a second and then counted.
//
// Threads: created, started and stopped by the main window; handlers run on the event and
// request threads, in parallel. Lifetime: the command table, clock and log must outlive the
// object; the destructor stops.
class THttpServerObject : private THttpConnectionHost {
 public:
  static constexpr std::size_t kMaxConnections = 3000;
  static constexpr int kListenBacklog = 3000;
  // Each connection's send buffer (the kernel doubles it). A larger buffer lets one sendfile
  // run the whole transmit at once on the server's core and, with many downloads, serves
  // fewer of them a second.
  static constexpr int kSendBufferBytes = 131072;
  // A connection without traffic this long is closed.
  static constexpr unsigned kConnectionIdleSeconds = 5;
  static constexpr unsigned kMaxEventThreads = 4;
  // A request thread ends after this long without work.
  static constexpr int kIdleThreadSeconds = 30;
  static constexpr std::size_t kDefaultMaxBodyBytes = 50u * 1024u * 1024u;
  // The longest request target (path and query) and head a connection may send; a seat's
  // requests take a few hundred bytes, its pages' about one KB.
  static constexpr std::size_t kMaxRequestTargetBytes = 12288;
  static constexpr std::size_t kMaxRequestHeadBytes = 16384;
  // The cashier's sale and the hand-over travel as JSON and lists in the path, and a sale of
  // 300 goods lines with 20-character Chinese names is about 155 KB percent-encoded: a request
  // from a console's address that needs it takes a long-request place, where the target may be
  // this long. The places are few, and one address holds a share of them only.
  static constexpr std::size_t kMaxLongRequestTargetBytes = 768u * 1024u;
  // A long request's head at most: what its connection may hold.
  static constexpr std::size_t kLongRequestMemoryBytes = 1024u * 1024u;
  static constexpr std::size_t kLongRequestPlaces = 64;
  static constexpr std::size_t kLongRequestPlacesPerAddress = 16;
  // Requests refused for their size: log lines a second at most (then counted).
  static constexpr int kOversizeLinesPerSecond = 5;
  // Connections' buffers are freed in the middle of the heap, where they stay resident. After
  // connections closed, the heap's free memory is given back to the system from a timer, at most
  // this often, and only when at least kReleaseMemoryMinBytes lie free; giving back is costly
  // (each page given back faults in anew when it is used again), so it is never done per
  // connection.
  static constexpr int kReleaseMemoryEveryMs = 5000;
  static constexpr std::size_t kReleaseMemoryMinBytes = 2u * 1024u * 1024u;
  // At a stop, the answers of requests that request threads finished are sent for at most this
  // long before the connections end (a console's command cut short by the stop gets its "-1").
  static constexpr int kStopFlushMs = 1000;

  // programFolder: Data/ and Update/ are served from it; musicFolder: the MusicDir setting.
  // log may be null (no log lines).
  THttpServerObject(std::filesystem::path programFolder, std::filesystem::path musicFolder,
                    THttpCommandTable& commands, const platform::Clock& clock, common::TLog* log);
  ~THttpServerObject() override;
  THttpServerObject(const THttpServerObject&) = delete;
  THttpServerObject& operator=(const THttpServerObject&) = delete;

  // ServerHttpPort; 0 takes any free port (see Port()). Takes effect at the next Start.
  void SetDefaultPort(int port);
  // The address to listen on; "0.0.0.0" (every interface) unless set.
  void SetBindAddress(std::string address);
  // Cap on a request body (song uploads); larger requests are refused by the server.
  void SetMaxBodyBytes(std::size_t bytes);
  // Open connections at most (kMaxConnections unless set); takes effect at the next Start.
  void SetMaxConnections(std::size_t connections);
  // Event threads to run (0, the default: one a processor, at most kMaxEventThreads); takes
  // effect at the next Start.
  void SetEventThreads(unsigned threads);
  // The folder where bodies too large for memory are written as they arrive (the song
  // upload handler renames them into place, so it is the upload folder); the system's
  // temporary folder unless set. Its leftovers are removed at Start.
  void SetUploadFolder(std::filesystem::path folder);
  // An address whose requests may take a long-request place (a console's, while its link is
  // open); counted, so each Add is undone by one Remove. Any thread.
  void AddLongRequestPeer(const std::string& address);
  void RemoveLongRequestPeer(const std::string& address);
  // Requests refused so far for their size.
  std::uint64_t OversizeRefusals() const { return m_oversizeLog.Total(); }

  // Binds and starts serving; false (and a log line) when the port cannot be bound.
  bool Start();
  // Stops accepting, ends every connection and joins the threads. Safe to call twice.
  void Stop();

  bool IsActive() const { return m_active.load(); }
  // Why the last Start failed, naming the address, the port and the system's error.
  std::string LastError() const;
  // The port bound while active, else the default port.
  int Port() const;

  THttpFileServer& Files() { return m_files; }
  THttpCommandTable& Commands() { return m_commands; }

 private:
  // THttpConnectionHost, for the engine.
  const THttpRequestParser::Limits& SeatLimits() const override { return m_seatLimits; }
  const THttpRequestParser::Limits& LongLimits() const override { return m_longLimits; }
  bool IsLongRequestPeer(std::uint32_t address) const override;
  THttpShares& LongRequestPlaces() override { return m_longPlaces; }
  THttpBodyStore& Bodies() override { return m_bodies; }
  std::uint64_t MaxBodyBytes() const override { return m_activeMaxBody.load(); }
  bool Route(THttpExchange& exchange) override;
  bool Answer(THttpExchange& exchange) override;
  void HandOff(std::function<void()> task) override;
  void AnswerWaiting() override;
  void AnswerDone() override;
  void LogRefusal(const std::string& line) override;
  void LogOversize(const Oversize& oversize) override;
  void ConnectionClosed() override;
  int ReleaseMemoryWhenDue() override;

  static bool isFileWord(const std::string& word);
  // served: res is the answer (a file's); later: a file lookup would have had to wait (mayWait
  // false), nothing is answered.
  std::string dispatch(THttpCommand& cmd, THttpRoute& route, THttpResponse& res, bool mayWait, bool& served,
                       bool& later);
  void log(int level, const std::string& text) const;
  // A line that a request caused (a refusal or a failure): a few a second, then a count.
  void logRequestLine(int level, const std::string& text) const;
  // Opens the listen sockets, one per event thread, on the port; false and error when not.
  bool openListeners(unsigned count, std::vector<int>& fds, std::string& error);
  // Stops and frees the event threads (Start's failure path and Stop).
  void stopLoops();

  THttpCommandTable& m_commands;
  THttpFileServer m_files;
  common::TLog* m_log;
  static constexpr int kRequestLinesPerSecond = 5;
  mutable common::TRateLimit m_requestLog{std::chrono::seconds(1), kRequestLinesPerSecond};
  common::TRateLimit m_oversizeLog{std::chrono::seconds(1), kOversizeLinesPerSecond};

  // Guards the server's threads and the settings below; Start/Stop and setters take it.
  mutable std::mutex m_lock;
  std::vector<std::unique_ptr<THttpEventLoop>> m_loops;
  const THttpRequestParser::Limits m_seatLimits{kMaxRequestTargetBytes, kMaxRequestHeadBytes};
  const THttpRequestParser::Limits m_longLimits{kMaxLongRequestTargetBytes, kLongRequestMemoryBytes};
  THttpShares m_connections{kMaxConnections, kMaxConnections / 2};
  THttpShares m_longPlaces{kLongRequestPlaces, kLongRequestPlacesPerAddress};
  THttpBodyStore m_bodies;
  // Guards m_longPeers: the main thread adds and removes, the event threads read.
  mutable std::mutex m_peersLock;
  std::map<std::uint32_t, int> m_longPeers;
  std::unique_ptr<THttpWorkerPool> m_pool;  // lives from Start to Stop, with the event threads
  int m_stopFd = -1;  // eventfd, written once by Stop: every event thread ends
  std::string m_bindAddress = "0.0.0.0";
  int m_defaultPort = 10000;
  int m_boundPort = 0;
  std::string m_lastError;
  std::size_t m_maxBodyBytes = kDefaultMaxBodyBytes;
  std::size_t m_maxConnections = kMaxConnections;
  unsigned m_eventThreads = 0;
  std::atomic<std::uint64_t> m_activeMaxBody{kDefaultMaxBodyBytes};  // read by the event threads
  std::atomic<bool> m_active{false};
  // A connection closed since memory was last looked at, and when the next look may be (ms of
  // the steady clock); the first event thread looks.
  std::atomic<bool> m_connectionsClosed{false};
  std::atomic<std::int64_t> m_nextReleaseMs{0};
  // Answers handed back from request threads and not yet sent; Stop waits for them (bounded).
  std::mutex m_unsentLock;
  std::condition_variable m_unsentDone;
  std::size_t m_unsent = 0;
};

}  // namespace quorvan::core
