#include "coreservice/http/THttpServerObject.h"

#include "common/TLog.h"
#include "common/UPublic.h"
#include "common/transport/SocketIo.h"
#include "coreservice/http/THttpConnection.h"
#include "coreservice/http/THttpEventLoop.h"
#include "coreservice/http/THttpPathSplitter.h"
#include "platform/ProcessLimits.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <exception>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvan::core {

namespace {

constexpr const char* kLogSource = "THttpServerObject.HandleRequest";
constexpr const char* kStartSource = "THttpServerObject.Start";
constexpr const char* kControlSegment = "contorl";
constexpr std::size_t kWordItem = 2;
constexpr int kLogError = 1;
constexpr int kLogWarn = 2;

static_assert(THttpServerObject::kConnectionIdleSeconds * 1000 == THttpConnection::kIdleMs);

std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A command word for a log line: lower case when it is a plain word (a command word never holds
// anything else), otherwise "?", so a line never carries a caller's text.
std::string plainWord(std::string_view word) {
  constexpr std::size_t kMaxWordChars = 40;
  if (word.empty() || word.size() > kMaxWordChars) return "?";
  std::string out;
  for (const char c : word) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return "?";
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// An IPv4 address in host order; 0 when text is none.
std::uint32_t addressOf(const std::string& text) {
  in_addr in{};
  if (::inet_pton(AF_INET, text.c_str(), &in) != 1) return 0;
  return ntohl(in.s_addr);
}

// A listen socket on address that shares its port with the other event threads' (SO_REUSEPORT:
// the kernel spreads new connections over them); -1 and error when it cannot be had.
int openSharedListener(const sockaddr_in& address, std::string& error) {
  const std::string where = common::socketio::addressText(address) + ":" + std::to_string(ntohs(address.sin_port));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = "socket " + where + ": " + common::socketio::errnoText(errno);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  // Accepted connections inherit the send buffer (see kSendBufferBytes) and TCP_NODELAY: the end
  // of an answer (a file's last bytes after a full buffer) goes out at once instead of waiting for
  // the caller's acknowledgement of what went before. The head before a file is held back with
  // MSG_MORE instead, so no option is set per request.
  const int sendBuffer = THttpServerObject::kSendBufferBytes;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = "bind " + where + ": " + common::socketio::errnoText(errno);
    ::close(fd);
    return -1;
  }
  // The queue holds a burst of seats at once.
  if (::listen(fd, THttpServerObject::kListenBacklog) != 0) {
    error = "listen " + where + ": " + common::socketio::errnoText(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

THttpServerObject::THttpServerObject(std::filesystem::path programFolder, std::filesystem::path musicFolder,
                                     THttpCommandTable& commands, const platform::Clock& clock, common::TLog* log)
    : m_commands(commands), m_files(std::move(programFolder), std::move(musicFolder), clock), m_log(log) {}

THttpServerObject::~THttpServerObject() { Stop(); }

void THttpServerObject::SetDefaultPort(int port) {
  std::lock_guard lock(m_lock);
  m_defaultPort = port;
}

void THttpServerObject::SetBindAddress(std::string address) {
  std::lock_guard lock(m_lock);
  m_bindAddress = std::move(address);
}

void THttpServerObject::SetMaxBodyBytes(std::size_t bytes) {
  std::lock_guard lock(m_lock);
  m_maxBodyBytes = bytes;
}

void THttpServerObject::SetMaxConnections(std::size_t connections) {
  std::lock_guard lock(m_lock);
  m_maxConnections = connections;
}

void THttpServerObject::SetEventThreads(unsigned threads) {
  std::lock_guard lock(m_lock);
  m_eventThreads = std::clamp(threads, 0u, kMaxEventThreads);
}

void THttpServerObject::SetUploadFolder(std::filesystem::path folder) {
  std::lock_guard lock(m_lock);
  m_bodies.SetFolder(std::move(folder));
}

int THttpServerObject::Port() const {
  std::lock_guard lock(m_lock);
  return m_active ? m_boundPort : m_defaultPort;
}

std::string THttpServerObject::LastError() const {
  std::lock_guard lock(m_lock);
  return m_lastError;
}

bool THttpServerObject::openListeners(unsigned count, std::vector<int>& fds, std::string& error) {
  const std::string host = m_bindAddress == "0.0.0.0" ? std::string() : m_bindAddress;
  sockaddr_in address{};
  if (!common::socketio::resolveIpv4(host, m_defaultPort, address, error)) return false;
  if (m_defaultPort != 0) {
    // A port held by any other socket (another program, another server of this one, whether or
    // not it shares ports) must fail as a plain bind does.
    const int probe = common::socketio::openTcpListener(host, m_defaultPort, error);
    if (probe < 0) return false;
    ::close(probe);
  }
  for (unsigned i = 0; i < count; ++i) {
    const int fd = openSharedListener(address, error);
    if (fd < 0) return false;
    fds.push_back(fd);
    // Any free port: the first socket's for the others.
    if (i == 0) address.sin_port = htons(static_cast<std::uint16_t>(common::socketio::boundPort(fd)));
  }
  return true;
}

bool THttpServerObject::Start() {
  std::lock_guard lock(m_lock);
  if (m_active) return true;

  // A few event threads, each waiting in epoll over its own connections: idle keep-alive
  // connections cost nothing, and quick commands are answered where they are read.
  const unsigned threads =
      m_eventThreads > 0 ? m_eventThreads : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxEventThreads);
  std::string error;
  std::vector<int> listeners;
  if (!openListeners(threads, listeners, error)) {
    for (const int fd : listeners) ::close(fd);
    m_lastError = "cannot listen: " + error;
    if (m_log) m_log->AddLog(kLogError, 0, kStartSource, m_lastError);
    return false;
  }
  m_boundPort = common::socketio::boundPort(listeners.front());
  m_stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  m_activeMaxBody = m_maxBodyBytes;
  m_connections.SetLimits(m_maxConnections, std::max<std::size_t>(1, m_maxConnections / 2));
  m_connectionsClosed = false;
  m_nextReleaseMs = 0;
  {
    std::lock_guard unsent(m_unsentLock);
    m_unsent = 0;
  }
  const int leftovers = m_bodies.RemoveLeftovers();
  if (leftovers > 0)
    log(kLogWarn, std::to_string(leftovers) + " unfinished request bodies of an earlier run removed from " +
                      m_bodies.Folder().string());
  m_pool = std::make_unique<THttpWorkerPool>(kMaxConnections, kIdleThreadSeconds);
  bool started = m_stopFd >= 0;
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    THttpConnectionHost& host = *this;
    auto loop = std::make_unique<THttpEventLoop>(host, m_connections, listeners[i], m_stopFd, i == 0);
    started = started && loop->Open();
    m_loops.push_back(std::move(loop));
  }
  if (!started) {
    stopLoops();  // none has a thread yet
    m_pool.reset();
    m_lastError = "cannot start the HTTP engine on " + m_bindAddress + ":" + std::to_string(m_defaultPort);
    if (m_log) m_log->AddLog(kLogError, 0, kStartSource, m_lastError);
    return false;
  }
  m_lastError.clear();
  m_active = true;
  for (auto& loop : m_loops) loop->Start();
  return true;
}

void THttpServerObject::stopLoops() {
  if (m_stopFd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_stopFd, &one, sizeof one);
  }
  for (auto& loop : m_loops) loop->Join();
  // Each loop ends its connections as it is freed.
  m_loops.clear();
  if (m_stopFd >= 0) ::close(m_stopFd);
  m_stopFd = -1;
}

void THttpServerObject::Stop() {
  std::lock_guard lock(m_lock);
  if (m_loops.empty()) return;
  m_active = false;
  // No new connection (the waiting ones are reset); the requests on request threads are
  // answered and their answers sent; then every connection ends.
  for (auto& loop : m_loops) loop->StopAccepting();
  m_pool->shutdown();
  {
    // The event threads send what the request threads answered last; a client that does not
    // read is not waited for past the limit.
    std::unique_lock unsent(m_unsentLock);
    m_unsentDone.wait_for(unsent, std::chrono::milliseconds(kStopFlushMs), [this] { return m_unsent == 0; });
  }
  stopLoops();
  m_pool.reset();
}

void THttpServerObject::AddLongRequestPeer(const std::string& address) {
  std::lock_guard lock(m_peersLock);
  ++m_longPeers[addressOf(address)];
}

void THttpServerObject::RemoveLongRequestPeer(const std::string& address) {
  std::lock_guard lock(m_peersLock);
  const auto found = m_longPeers.find(addressOf(address));
  if (found != m_longPeers.end() && --found->second <= 0) m_longPeers.erase(found);
}

bool THttpServerObject::IsLongRequestPeer(std::uint32_t address) const {
  std::lock_guard lock(m_peersLock);
  return m_longPeers.count(address) != 0;
}

void THttpServerObject::HandOff(std::function<void()> task) { m_pool->enqueue(std::move(task)); }

void THttpServerObject::AnswerWaiting() {
  std::lock_guard lock(m_unsentLock);
  ++m_unsent;
}

void THttpServerObject::AnswerDone() {
  std::lock_guard lock(m_unsentLock);
  if (m_unsent > 0 && --m_unsent == 0) m_unsentDone.notify_all();
}

void THttpServerObject::LogRefusal(const std::string& line) { logRequestLine(kLogWarn, line); }

void THttpServerObject::LogOversize(const Oversize& oversize) {
  std::uint64_t suppressed = 0;
  if (!m_oversizeLog.Hit(suppressed)) return;
  // Where the engine stopped reading, the size is what it read.
  const std::string line = std::string(oversize.head ? "request head " : "request ") +
                           (oversize.whole ? "of " : "of more than ") + std::to_string(oversize.bytes) + " bytes from " +
                           oversize.peer + (oversize.whole ? " refused" : " refused by the HTTP engine") +
                           " (command word " + oversize.word + "): longer than the " +
                           std::to_string(oversize.limit) + " bytes allowed on its connection";
  log(kLogWarn, line + common::NotLoggedSuffix(suppressed));
}

void THttpServerObject::ConnectionClosed() {
  // The first event thread gives memory back later (ReleaseMemoryWhenDue); it may be asleep.
  // (Off the event threads the loops are being freed: nothing to wake, and m_loops is not looked at.)
  THttpEventLoop* current = THttpEventLoop::Current();
  if (m_connectionsClosed.exchange(true) || current == nullptr) return;
  THttpEventLoop* first = m_loops.front().get();
  if (current != first) first->Wake();
}

int THttpServerObject::ReleaseMemoryWhenDue() {
  if (!m_connectionsClosed.load()) return -1;
  const std::int64_t now = steadyMs();
  const std::int64_t due = m_nextReleaseMs.load();
  if (now < due) return static_cast<int>(due - now);
  m_connectionsClosed = false;
  m_nextReleaseMs = now + kReleaseMemoryEveryMs;
  if (platform::FreeHeapBytes() >= kReleaseMemoryMinBytes) platform::ReleaseFreeHeapMemory();
  return -1;
}

bool THttpServerObject::Route(THttpExchange& exchange) {
  const std::string& method = exchange.cmd.method;
  THttpRoute& route = exchange.route;
  // Anything but GET and HEAD is an upload or refused.
  if (method != "GET" && method != "HEAD") return method != "POST";
  route.itemsOk = THttpPathSplitter::Split(exchange.cmd.rawPath, route.items);
  route.split = true;
  if (route.items.size() <= kWordItem) return true;  // answered "-1" without a handler
  route.word = THttpCommandTable::Lower(route.items[kWordItem]);
  // Files are opened and sent by the engine where the request was read: a local open does not
  // wait, and a trip through a request thread and back costs more than the open itself.
  if (isFileWord(route.word)) return true;
  route.found = m_commands.FindLower(route.word, route.row);
  route.looked = true;
  return route.found && route.row.quick;
}

bool THttpServerObject::isFileWord(const std::string& word) {
  return word == "image" || word == "music" || word == "updateexe";
}

void THttpServerObject::log(int level, const std::string& text) const {
  if (m_log) m_log->AddLog(level, 0, kLogSource, text);
}

void THttpServerObject::logRequestLine(int level, const std::string& text) const {
  std::uint64_t suppressed = 0;
  if (m_requestLog.Hit(suppressed)) log(level, text + common::NotLoggedSuffix(suppressed));
}

bool THttpServerObject::Answer(THttpExchange& exchange) {
  THttpCommand& cmd = exchange.cmd;
  THttpRoute& route = exchange.route;
  THttpResponse& res = exchange.response;
  if (cmd.method == "POST" && (exchange.overCap || exchange.bodyDropped)) {
    // Refused before it was kept; the caller still gets the upload handler's own failure answer.
    if (exchange.overCap) logRequestLine(kLogWarn, "POST from " + cmd.remoteAddr + " over the body cap: refused");
    cmd.body.clear();
    cmd.bodyFile.clear();
    cmd.bodyFileBytes = 0;
  }
  if (cmd.method != "GET" && cmd.method != "HEAD" && cmd.method != "POST") {
    res.status = 405;
    return true;
  }
  // An event thread never waits for a folder to be listed, except in the stop, when no request
  // thread is left to take the request (the wait is bounded).
  const bool mayWait = THttpEventLoop::Current() == nullptr || !m_active.load();
  bool served = false;
  bool later = false;
  std::string reply = THttpCommandTable::kUnknownReply;
  try {
    reply = dispatch(cmd, route, res, mayWait, served, later);
    if (later) {
      route.items = std::move(cmd.items);
      return false;
    }
  } catch (const std::exception& e) {
    logRequestLine(kLogError, "request failed (command word " + plainWord(route.word) + "): " + e.what());
    reply = THttpCommandTable::kUnknownReply;
    served = false;
  } catch (...) {
    logRequestLine(kLogError, "request failed (command word " + plainWord(route.word) + ")");
    reply = THttpCommandTable::kUnknownReply;
    served = false;
  }
  if (served) return true;
  res = THttpResponse();
  res.status = 200;
  res.body = std::move(reply);
  return true;
}

std::string THttpServerObject::dispatch(THttpCommand& cmd, THttpRoute& route, THttpResponse& res, bool mayWait,
                                        bool& served, bool& later) {
  const bool pathOk = THttpPathSplitter::DecodePath(cmd.rawPath, cmd.path);
  if (!route.split) route.itemsOk = THttpPathSplitter::Split(cmd.rawPath, route.items);
  const bool itemsOk = route.itemsOk;
  cmd.items = std::move(route.items);
  const bool decoded = pathOk && itemsOk && THttpPathSplitter::IsValidUtf8(cmd.path);

  if (cmd.method == "POST") {
    if (!decoded) {
      cmd.items.clear();
      cmd.path.clear();
    }
    const THttpCommandTable::Handler post = m_commands.PostHandler();
    return post ? post(cmd) : THttpCommandTable::kUnknownReply;
  }

  if (cmd.items.size() <= kWordItem) return THttpCommandTable::kUnknownReply;
  const std::string word = route.word.empty() ? THttpCommandTable::Lower(cmd.items[kWordItem]) : route.word;
  if (THttpCommandTable::Lower(cmd.items[1]) == kControlSegment && !cmd.IsLocalCaller()) {
    // The word only: a path can carry a password (a log-in sent under "contorl").
    logRequestLine(kLogWarn,
                   "control command from " + cmd.remoteAddr + " refused (command word " + plainWord(word) + ")");
    return THttpCommandTable::kUnknownReply;
  }

  // A path that is not UTF-8 can still name a song file written in GBK.
  if (!decoded && !(pathOk && word == "music")) return THttpCommandTable::kUnknownReply;

  if (isFileWord(word)) {
    served = true;
    try {
      if (word == "image") later = !m_files.ServeImage(cmd, res, mayWait);
      else if (word == "music") later = !m_files.ServeMusic(cmd, res, mayWait);
      else later = !m_files.ServeUpdate(cmd, res, mayWait);
    } catch (const std::exception& e) {
      logRequestLine(kLogError, "file request failed: " + common::LogSafeText(cmd.rawPath) + ": " + e.what());
      res = THttpResponse();
      if (word == "updateexe") {
        res.status = 404;
      } else {
        res.status = 200;
        res.SetContent(THttpFileServer::kNotFoundBody, "text/html");
      }
    }
    return {};
  }
  if (!decoded) return THttpCommandTable::kUnknownReply;

  if (!route.looked) route.found = m_commands.FindLower(word, route.row);
  const THttpCommandTable::Row& row = route.row;
  if (!route.found || !row.handler) return THttpCommandTable::kUnknownReply;
  if (row.access == THttpCommandTable::Access::LocalOnly && !cmd.IsLocalCaller()) {
    logRequestLine(kLogWarn,
                   "local command from " + cmd.remoteAddr + " refused (command word " + plainWord(word) + ")");
    return THttpCommandTable::kUnknownReply;
  }
  return (*row.handler)(cmd);
}

}  // namespace quorvan::core
