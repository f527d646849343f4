#pragma once

#include "coreservice/http/THttpCommandTable.h"
#include "coreservice/http/THttpFileServer.h"
#include "coreservice/http/THttpWorkerPool.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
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
// sent from that descriptor by the engine (sendfile).
//
// Threads: created, started and stopped by the main window; handlers run on the event and
// request threads, in parallel. Each event thread runs its own engine instance and takes new
// connections from the shared listen socket for itself, up to kAcceptBatch each time it is
// woken for them (the kernel wakes one waiting thread per connection); the connections it takes
// stay with it. The open connections are counted across the threads: one past the limit is closed
// at once, so the engines never reach a limit of their own.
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
  // the answer's headers; all of it stays resident while the connection is open. A seat's
  // requests take a few hundred bytes, its pages' requests about one KB; the longest request of
  // the interface, a cashier's sale sent as JSON in the path, must fit (about 50 goods lines).
  static constexpr std::size_t kConnectionMemoryBytes = 16384;
  // Connections' buffers are freed in the middle of the heap, where they stay resident. After
  // connections closed, the heap's free memory is given back to the system from a timer, at most
  // this often, and only when at least kReleaseMemoryMinBytes lie free; giving back is costly
  // (each page given back faults in anew when it is used again), so it is never done per
  // connection.
  static constexpr int kReleaseMemoryEveryMs = 5000;
  static constexpr std::size_t kReleaseMemoryMinBytes = 2u * 1024u * 1024u;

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
  // One event thread with its engine instance.
  struct EventLoop;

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
  // Event thread: serves loop's engine and takes new connections until Stop.
  void runLoop(EventLoop& loop, bool releasesMemory);
  // Event thread: takes up to kAcceptBatch waiting connections into loop's engine.
  void acceptConnections(EventLoop& loop);
  // Event thread: after connections closed, gives free heap memory back when due; returns the
  // milliseconds until the next look (-1: nothing to look at).
  int releaseMemoryWhenDue();
  // Stops and frees the event threads and their engines (Start's failure path and Stop).
  void stopLoops();

  THttpCommandTable& m_commands;
  THttpFileServer m_files;
  common::TLog* m_log;

  // Guards the server, its thread and the settings below; Start/Stop and setters take it.
  mutable std::mutex m_lock;
  std::vector<std::unique_ptr<EventLoop>> m_loops;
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
  std::atomic<std::size_t> m_activeMaxConnections{kMaxConnections};
  // Connections taken and not yet closed, across the event threads.
  std::atomic<std::size_t> m_openConnections{0};
  // A connection closed since memory was last looked at, and when the next look may be (ms of
  // the steady clock); the first event thread looks.
  std::atomic<bool> m_connectionsClosed{false};
  std::atomic<std::int64_t> m_nextReleaseMs{0};
};

}  // namespace quorvan::core
