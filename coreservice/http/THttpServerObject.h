#pragma once

#include "common/TRateLimit.h"
#include "coreservice/http/THttpCommandTable.h"
#include "coreservice/http/THttpFileServer.h"
#include "coreservice/http/THttpWorkerPool.h"

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

namespace quorvan::platform {
class Clock;
}
namespace quorvan::common {
class TLog;
}

namespace quorvan::core {

// The core service's HTTP interface on ServerHttpPort: one handler receives every GET, HEAD
// and POST request, splits the raw path into items (THttpPathSplitter), and dispatches on item
// 2 without case: the file words image, music and updateexe go to THttpFileServer, every other
// word to its row of the command table; POST goes to the table's POST handler (song upload).
// Anything unknown, refused or failed is answered "-1". Under the first segment "contorl", and
// for local-only rows, only callers on 127.0.0.1 are answered.
//
// The engine is libmicrohttpd with a few event threads (kMaxEventThreads at most) waiting in
// epoll, so an idle keep-alive connection costs no processor time. Quick commands (marked in
// the table) and files are answered on the event thread that read them; every other request
// (uploads, commands that may wait) is handed to a request thread (THttpWorkerPool, up to
// kMaxConnections threads, started on demand), while its connection rests, so a command that
// waits holds up no other request. Files are opened once where they are found and checked, and
// sent from that descriptor by the engine (sendfile). Connections from an address that holds a
// console link go to a second engine with room for long request paths (kLongRequestMemoryBytes);
// the seats' engine keeps its small memory per connection.
//
// Threads: created, started and stopped by the main window; handlers run on the event and
// request threads, in parallel. Each event thread runs its own pair of engine instances (the
// seats' and the consoles') and takes new connections from the shared listen socket for itself,
// up to kAcceptBatch each time it is woken for them (the kernel wakes one waiting thread per
// connection); the connections it takes stay with it. The open connections of each engine kind
// are counted across the threads: one past the limit is closed at once, so the engines never
// reach a limit of their own.
// Lifetime: the command table, clock and log must outlive the object; the destructor stops.
class THttpServerObject {
 public:
  static constexpr std::size_t kMaxConnections = 3000;
  // New connections an event thread takes in one turn before it serves its connections again.
  static constexpr int kAcceptBatch = 8;
  static constexpr int kListenBacklog = 3000;
  // The engine's sendfile step (128 KiB): the kernel doubles it, so one step always fits. A
  // larger buffer lets each step run the whole transmit at once on the server's core and, with
  // many downloads, serves fewer of them a second.
  static constexpr int kSendBufferBytes = 131072;
  // A connection without traffic this long is closed (the read limit of a connection).
  static constexpr unsigned kConnectionIdleSeconds = 5;
  static constexpr unsigned kMaxEventThreads = 4;
  // A request thread ends after this long without work.
  static constexpr int kIdleThreadSeconds = 30;
  static constexpr std::size_t kDefaultMaxBodyBytes = 50u * 1024u * 1024u;
  // The engine's memory per connection, where it reads the request line and headers and writes
  // the answer's headers; all of it stays resident while the connection is open (the engine
  // zeroes all of it after each request of a kept-alive connection). A seat's requests take a
  // few hundred bytes, its pages' requests about one KB.
  static constexpr std::size_t kConnectionMemoryBytes = 16384;
  // The longest request target (path and query) a seat's connection may send. Kept below what
  // the engine's memory holds with a browser's headers and the answer's (about 16,000 bytes of
  // path with a few headers; just past that the engine closed without an answer), so that a
  // longer request is answered (414) and logged here.
  static constexpr std::size_t kMaxRequestTargetBytes = 12288;
  // Connections from an address that holds a console link go to a second engine with more
  // memory each: the cashier's sale and the hand-over travel as JSON and lists in the path,
  // and a sale of 300 goods lines with 20-character Chinese names is about 155 KB
  // percent-encoded. The few console connections pay for it, not the seats' thousands.
  static constexpr std::size_t kLongRequestMemoryBytes = 1024u * 1024u;
  static constexpr std::size_t kMaxLongRequestTargetBytes = 768u * 1024u;
  static constexpr std::size_t kMaxLongRequestConnections = 64;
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
  ~THttpServerObject();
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
  // An address whose connections may send long requests (a console's, while its link is open);
  // counted, so each Add is undone by one Remove. Any thread.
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
  // The engine's callbacks and the state of one request; defined beside the engine.
  struct Engine;
  struct Request;
  friend struct Engine;
  // One event thread with its engine instances.
  struct EventLoop;
  // One kind of engine (the seats' or the consoles'): its limits, handed to its callbacks, and
  // its open connections across the event threads.
  struct Road {
    THttpServerObject* server;
    std::size_t maxTargetBytes;
    std::size_t memoryBytes;
    std::atomic<std::size_t> maxConnections;
    std::atomic<std::size_t> open{0};
  };

  // A request's path items and its row of the command table, found once per request.
  struct Route {
    std::vector<std::string> items;
    bool split = false;    // items were split (itemsOk says whether they decoded)
    bool itemsOk = false;
    std::string word;      // item 2, lower case; empty when there is none
    bool looked = false;   // the table was asked (found says whether the word is a row)
    bool found = false;
    THttpCommandTable::Row row;
  };

  // Event thread: splits the target and looks its word up into route; true when the request
  // may be answered there (see the class comment).
  bool route(const std::string& method, const std::string& target, Route& route) const;
  static bool isFileWord(const std::string& word);
  // Event or request thread: answers one request read whole.
  void handleRequest(THttpCommand cmd, Route& route, bool overCap, THttpResponse& res);
  std::string dispatch(THttpCommand& cmd, Route& route, THttpResponse& res, bool& served);
  void log(int level, const std::string& text) const;
  // A request refused for its size: counted, and logged with its command word and size only
  // (log-in and goods paths carry passwords). word is empty when the engine kept none of it.
  void logOversize(const std::string& peer, const std::string& word, std::size_t bytes, std::size_t limit);
  // Whether a new connection from peer goes to the consoles' engine.
  bool isLongRequestPeer(const sockaddr_storage& peer, socklen_t length) const;
  // Starts one engine instance of road's kind, driven by an event thread; nullptr when it
  // cannot be started.
  MHD_Daemon* startEngine(Road& road);
  // A line that a request caused (a refusal or a failure): a few a second, then a count.
  void logRequestLine(int level, const std::string& text) const;
  // Event thread: serves loop's engines and takes new connections until Stop.
  void runLoop(EventLoop& loop, bool releasesMemory);
  // Event thread: takes up to kAcceptBatch waiting connections into loop's engines.
  void acceptConnections(EventLoop& loop);
  // Event thread: after connections closed, gives free heap memory back when due; returns the
  // milliseconds until the next look (-1: nothing to look at).
  int releaseMemoryWhenDue();
  // Stops and frees the event threads and their engines (Start's failure path and Stop).
  void stopLoops();

  THttpCommandTable& m_commands;
  THttpFileServer m_files;
  common::TLog* m_log;
  static constexpr int kRequestLinesPerSecond = 5;
  mutable common::TRateLimit m_requestLog{std::chrono::seconds(1), kRequestLinesPerSecond};

  // Guards the server, its thread and the settings below; Start/Stop and setters take it.
  mutable std::mutex m_lock;
  std::vector<std::unique_ptr<EventLoop>> m_loops;
  // Seats, pages and every other caller; connections from a console's address.
  Road m_seatRoad{this, kMaxRequestTargetBytes, kConnectionMemoryBytes, kMaxConnections};
  Road m_longRoad{this, kMaxLongRequestTargetBytes, kLongRequestMemoryBytes, kMaxLongRequestConnections};
  // Guards m_longPeers: the main thread adds and removes, the event threads read.
  mutable std::mutex m_peersLock;
  std::map<std::string, int> m_longPeers;
  common::TRateLimit m_oversizeLog{std::chrono::seconds(1), kOversizeLinesPerSecond};
  std::unique_ptr<THttpWorkerPool> m_pool;  // lives from Start to Stop, with the engines
  int m_listenFd = -1;
  int m_stopFd = -1;  // eventfd, written once by Stop: every event thread ends
  std::atomic<bool> m_accepting{false};
  std::string m_bindAddress = "0.0.0.0";
  int m_defaultPort = 10000;
  int m_boundPort = 0;
  std::string m_lastError;
  std::size_t m_maxBodyBytes = kDefaultMaxBodyBytes;
  std::size_t m_maxConnections = kMaxConnections;
  std::atomic<std::size_t> m_activeMaxBody{kDefaultMaxBodyBytes};  // read by the engine's threads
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
