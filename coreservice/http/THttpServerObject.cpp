#include "coreservice/http/THttpServerObject.h"

#include "common/TLog.h"
#include "common/UPublic.h"
#include "common/transport/SocketIo.h"
#include "coreservice/http/THttpPathSplitter.h"
#include "platform/OpenFile.h"
#include "platform/ProcessLimits.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>
#include <exception>
#include <new>

namespace quorvan::core {

namespace {

constexpr const char* kLogSource = "THttpServerObject.HandleRequest";
constexpr const char* kStartSource = "THttpServerObject.Start";
constexpr const char* kControlSegment = "contorl";
constexpr std::size_t kWordItem = 2;
constexpr int kLogError = 1;
constexpr int kLogWarn = 2;
// An event thread's pause in taking connections when the process is out of descriptors or memory.
constexpr int kAcceptRetryMs = 100;
// What woke an event thread (epoll_event.data.u32).
enum LoopEvent : std::uint32_t { kListenEvent = 1, kSeatEngineEvent, kLongEngineEvent, kWakeEvent, kStopEvent };

std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool watch(int epollFd, int fd, std::uint32_t events, LoopEvent what) {
  epoll_event event{};
  event.events = events;
  event.data.u32 = what;
  return ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) == 0;
}

void wake(int eventFd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(eventFd, &one, sizeof one);
}


std::string clientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr || info->client_addr->sa_family != AF_INET) return {};
  return common::socketio::addressText(*reinterpret_cast<const sockaddr_in*>(info->client_addr));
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

}  // namespace

// One event thread: its two engine instances (driven here, not by threads of the engines' own),
// and the epoll set it sleeps in: the shared listen socket, the engines' own epoll sets, its wake
// descriptor and the stop descriptor.
struct THttpServerObject::EventLoop {
  MHD_Daemon* daemon = nullptr;      // seats, pages and every other caller
  MHD_Daemon* longDaemon = nullptr;  // connections from a console's address
  int epollFd = -1;
  // eventfd: a request thread resumed a connection of this engine, or memory is to be looked at.
  int wakeFd = -1;
  bool listening = false;  // the listen socket is in epollFd (out for a pause when out of descriptors)
  std::int64_t listenAgainMs = 0;
  std::thread thread;
  // The event loop whose thread this is (null on other threads).
  static thread_local EventLoop* current;
  // Set by the engine when the connection just handed to it on this thread was taken.
  static thread_local bool connectionStarted;

  ~EventLoop() {
    if (daemon != nullptr) MHD_stop_daemon(daemon);
    if (longDaemon != nullptr) MHD_stop_daemon(longDaemon);
    if (epollFd >= 0) ::close(epollFd);
    if (wakeFd >= 0) ::close(wakeFd);
  }
};

thread_local THttpServerObject::EventLoop* THttpServerObject::EventLoop::current = nullptr;
thread_local bool THttpServerObject::EventLoop::connectionStarted = false;

// One request from its first line to its answer. Made by the engine when the request line is
// read, freed when the request is completed (answered or broken off).
struct THttpServerObject::Request {
  std::string target;  // as on the request line: raw path and query
  std::size_t refusedBytes = 0;  // the target's length when it is over its connection's limit
  std::string method;
  std::string remoteAddr;
  std::string body;
  bool overCap = false;
  bool started = false;  // answered here or handed to a request thread
  bool handedBack = false;  // answered on a request thread: counted in m_unsent until completed
  THttpResponse response;
  Route route;  // the path split and looked up once, when the request is read whole
};

struct THttpServerObject::Engine {
  // The request line's target before the engine decodes anything (item splitting needs it raw).
  // A target over its connection's limit is not kept: only its size and command word, to log.
  static void* onUri(void* cls, const char* uri, MHD_Connection* connection) {
    const Road& road = *static_cast<const Road*>(cls);
    auto* request = new (std::nothrow) Request;
    if (request == nullptr || uri == nullptr) return request;
    const std::size_t length = std::strlen(uri);
    if (length > road.maxTargetBytes) {
      request->refusedBytes = length;
      road.server->logOversize(clientAddress(connection), commandWord(uri), length, road.maxTargetBytes);
    } else {
      request->target.assign(uri, length);
    }
    return request;
  }

  // The engine's own refusals: a request longer than a connection's memory is answered 414 (or
  // 431 for its headers) by the engine, or closed when no room is left for an answer. The
  // engine keeps nothing of it to name; everything else the engine says is not logged.
  static void onEngineLog(void* cls, const char* format, va_list args) {
    const Road& road = *static_cast<const Road*>(cls);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    const std::string_view said(text);
    if (said.find("response code is 414") != std::string_view::npos ||
        said.find("response code is 431") != std::string_view::npos ||
        said.find("failed to create response header") != std::string_view::npos ||
        said.find("(out of memory)") != std::string_view::npos)
      road.server->logOversize({}, {}, road.memoryBytes, road.memoryBytes);
  }

  // Item 2 of a raw target as plainWord gives it; read from the first few hundred bytes only.
  static std::string commandWord(std::string_view uri) {
    constexpr std::size_t kLookBytes = 256;
    uri = uri.substr(0, kLookBytes);
    std::size_t start = 0;
    for (std::size_t item = 0; item < kWordItem; ++item) {
      start = uri.find('/', start);
      if (start == std::string_view::npos) return "?";
      ++start;
    }
    const std::size_t end = uri.find_first_of("/?", start);
    return plainWord(uri.substr(start, end == std::string_view::npos ? uri.size() - start : end - start));
  }

  // The engine's own percent-decoding is left out: paths are split first, then decoded.
  static std::size_t keepEscapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

  static void onConnection(void* cls, MHD_Connection*, void**, MHD_ConnectionNotificationCode code) {
    Road& road = *static_cast<Road*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      EventLoop::connectionStarted = true;
      return;
    }
    --road.open;
    THttpServerObject& server = *road.server;
    // The first event thread gives memory back later (releaseMemoryWhenDue); it may be asleep.
    // (Off the event threads the engines are being stopped: nothing to wake.)
    EventLoop* first = server.m_loops.front().get();
    if (!server.m_connectionsClosed.exchange(true) && EventLoop::current != nullptr && EventLoop::current != first)
      wake(first->wakeFd);
  }

  static void onCompleted(void* self, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    auto* request = static_cast<Request*>(*state);
    if (request != nullptr && request->handedBack) {
      auto& server = *static_cast<THttpServerObject*>(self);
      std::lock_guard lock(server.m_unsentLock);
      if (--server.m_unsent == 0) server.m_unsentDone.notify_all();
    }
    delete request;
    *state = nullptr;
  }

  static MHD_Result onAccess(void* self, MHD_Connection* connection, const char*, const char* method, const char*,
                             const char* uploadData, std::size_t* uploadDataSize, void** state) {
    auto& server = *static_cast<THttpServerObject*>(self);
    auto* request = static_cast<Request*>(*state);
    if (request == nullptr) return MHD_NO;  // out of memory at the request line
    if (request->refusedBytes > 0) {
      // Answered at once: the console sees a failed request and keeps its sale.
      request->started = true;
      request->overCap = true;
      *uploadDataSize = 0;
      request->response.status = 414;
      request->response.body = THttpCommandTable::kUnknownReply;
      return queue(connection, request->response);
    }
    if (request->method.empty()) {
      // The headers are read: a body announced over the cap is not even kept.
      request->method = method != nullptr ? method : "";
      request->remoteAddr = clientAddress(connection);
      const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
      if (length != nullptr && std::strtoull(length, nullptr, 10) > server.m_activeMaxBody.load()) request->overCap = true;
      return MHD_YES;
    }
    if (*uploadDataSize > 0) {
      if (!request->overCap) {
        if (request->body.size() + *uploadDataSize > server.m_activeMaxBody.load()) {
          request->overCap = true;
          std::string().swap(request->body);
        } else {
          request->body.append(uploadData, *uploadDataSize);
        }
      }
      *uploadDataSize = 0;
      return MHD_YES;
    }
    if (!request->started) {
      request->started = true;
      if (server.route(request->method, request->target, request->route)) {
        answer(server, *request);
      } else {
        // The connection rests without its event thread while a request thread answers it, so
        // a handler that waits (a seat acknowledgement, a disk) holds up no other connection.
        MHD_suspend_connection(connection);
        EventLoop* loop = EventLoop::current;
        server.m_pool->enqueue([&server, request, connection, loop] {
          answer(server, *request);
          {
            std::lock_guard lock(server.m_unsentLock);
            ++server.m_unsent;
          }
          request->handedBack = true;
          MHD_resume_connection(connection);
          // The engine's own wake can be used up before it looks at the resumed connection.
          wake(loop->wakeFd);
        });
        return MHD_YES;
      }
    }
    return queue(connection, request->response);
  }

  static void answer(THttpServerObject& server, Request& request) {
    THttpCommand cmd;
    cmd.method = std::move(request.method);
    cmd.rawPath = std::string(THttpPathSplitter::StripQuery(request.target));
    cmd.remoteAddr = std::move(request.remoteAddr);
    cmd.body = std::move(request.body);
    server.handleRequest(std::move(cmd), request.route, request.overCap, request.response);
  }

  static MHD_Result queue(MHD_Connection* connection, const THttpResponse& answer) {
    MHD_Response* response = nullptr;
    int status = answer.status;
    if (!answer.file.empty()) {
      platform::OpenFile opened;
      if (answer.openFile) opened = std::move(*answer.openFile);  // as found and checked
      else opened.Open(answer.file);
      if (opened.IsOpen() && opened.IsRegular()) {
        const std::uint64_t size = opened.Size();
        const int fd = opened.Release();
        // The engine owns the descriptor from here and closes it with the response.
        response = MHD_create_response_from_fd64(size, fd);
        if (response == nullptr) ::close(fd);
      }
      if (response == nullptr) {
        // The file went away since it was found.
        status = 404;
        response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
      }
    } else {
      response = MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()),
                                                 MHD_RESPMEM_MUST_COPY);
    }
    if (response == nullptr) return MHD_NO;
    for (const auto& [name, value] : answer.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
    if (!answer.contentType.empty())
      MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    return queued;
  }
};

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

int THttpServerObject::Port() const {
  std::lock_guard lock(m_lock);
  return m_active ? m_boundPort : m_defaultPort;
}

std::string THttpServerObject::LastError() const {
  std::lock_guard lock(m_lock);
  return m_lastError;
}

bool THttpServerObject::Start() {
  std::lock_guard lock(m_lock);
  if (m_active) return true;

  std::string error;
  const std::string host = m_bindAddress == "0.0.0.0" ? std::string() : m_bindAddress;
  const int fd = common::socketio::openTcpListener(host, m_defaultPort, error);
  if (fd < 0) {
    m_lastError = "cannot listen: " + error;
    if (m_log) m_log->AddLog(kLogError, 0, kStartSource, m_lastError);
    return false;
  }
  // Accepted connections inherit the send buffer (see kSendBufferBytes); the queue holds a burst
  // of seats at once.
  const int sendBuffer = kSendBufferBytes;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  if (::listen(fd, kListenBacklog) != 0)
    log(kLogWarn, "HTTP server keeps the short listen queue: " + common::socketio::errnoText(errno));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  m_listenFd = fd;
  m_stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

  m_activeMaxBody = m_maxBodyBytes;
  m_seatRoad.maxConnections = m_maxConnections;
  m_seatRoad.open = 0;
  m_longRoad.open = 0;
  m_connectionsClosed = false;
  m_nextReleaseMs = 0;
  m_pool = std::make_unique<THttpWorkerPool>(kMaxConnections, kIdleThreadSeconds);
  // A few event threads, each waiting in epoll over its own connections: idle keep-alive
  // connections cost nothing, and quick commands are answered where they are read.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxEventThreads);
  bool started = m_stopFd >= 0;
  for (unsigned i = 0; started && i < threads; ++i) {
    auto loop = std::make_unique<EventLoop>();
    loop->daemon = startEngine(m_seatRoad);
    loop->longDaemon = startEngine(m_longRoad);
    const MHD_DaemonInfo* seatEpoll =
        loop->daemon != nullptr ? MHD_get_daemon_info(loop->daemon, MHD_DAEMON_INFO_EPOLL_FD) : nullptr;
    const MHD_DaemonInfo* longEpoll =
        loop->longDaemon != nullptr ? MHD_get_daemon_info(loop->longDaemon, MHD_DAEMON_INFO_EPOLL_FD) : nullptr;
    loop->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    loop->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The kernel wakes one waiting event thread per new connection (EPOLLEXCLUSIVE), not all.
    loop->listening = seatEpoll != nullptr && longEpoll != nullptr && loop->epollFd >= 0 && loop->wakeFd >= 0 &&
                      watch(loop->epollFd, fd, EPOLLIN | EPOLLEXCLUSIVE, kListenEvent) &&
                      watch(loop->epollFd, seatEpoll->epoll_fd, EPOLLIN, kSeatEngineEvent) &&
                      watch(loop->epollFd, longEpoll->epoll_fd, EPOLLIN, kLongEngineEvent) &&
                      watch(loop->epollFd, loop->wakeFd, EPOLLIN, kWakeEvent) &&
                      watch(loop->epollFd, m_stopFd, EPOLLIN, kStopEvent);
    started = loop->listening;
    m_loops.push_back(std::move(loop));
  }
  if (!started) {
    stopLoops();  // none has a thread yet
    m_pool.reset();
    ::close(fd);
    m_listenFd = -1;
    m_lastError = "cannot start the HTTP engine on " + m_bindAddress + ":" + std::to_string(m_defaultPort);
    if (m_log) m_log->AddLog(kLogError, 0, kStartSource, m_lastError);
    return false;
  }
  m_boundPort = common::socketio::boundPort(fd);
  m_lastError.clear();
  m_active = true;
  m_accepting = true;
  for (std::size_t i = 0; i < m_loops.size(); ++i) {
    EventLoop& loop = *m_loops[i];
    loop.thread = std::thread([this, &loop, i] { runLoop(loop, i == 0); });
  }
  return true;
}

MHD_Daemon* THttpServerObject::startEngine(Road& road) {
  // No engine ever reaches a limit of its own: the connections are counted across the event
  // threads (Road::open), and one past the limit is never handed to an engine.
  return MHD_start_daemon(
      MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_TURBO | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ERROR_LOG, 0,
      nullptr, nullptr, &Engine::onAccess, this, MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned>(road.maxConnections + 1), MHD_OPTION_CONNECTION_TIMEOUT, kConnectionIdleSeconds,
      MHD_OPTION_URI_LOG_CALLBACK, &Engine::onUri, &road, MHD_OPTION_UNESCAPE_CALLBACK, &Engine::keepEscapes, this,
      MHD_OPTION_NOTIFY_COMPLETED, &Engine::onCompleted, this, MHD_OPTION_CONNECTION_MEMORY_LIMIT, road.memoryBytes,
      MHD_OPTION_NOTIFY_CONNECTION, &Engine::onConnection, &road, MHD_OPTION_EXTERNAL_LOGGER, &Engine::onEngineLog,
      &road, MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, MHD_OPTION_END);
}

void THttpServerObject::AddLongRequestPeer(const std::string& address) {
  std::lock_guard lock(m_peersLock);
  ++m_longPeers[address];
}

void THttpServerObject::RemoveLongRequestPeer(const std::string& address) {
  std::lock_guard lock(m_peersLock);
  const auto found = m_longPeers.find(address);
  if (found != m_longPeers.end() && --found->second <= 0) m_longPeers.erase(found);
}

void THttpServerObject::logOversize(const std::string& peer, const std::string& word, std::size_t bytes,
                                    std::size_t limit) {
  std::uint64_t suppressed = 0;
  if (!m_oversizeLog.Hit(suppressed)) return;
  std::string line;
  if (word.empty()) {
    line = "request longer than a connection's " + std::to_string(limit) + " bytes refused by the HTTP engine";
  } else {
    line = "request of " + std::to_string(bytes) + " bytes from " + peer + " refused (command word " + word +
           "): longer than the " + std::to_string(limit) + " bytes allowed on its connection";
  }
  if (suppressed > 0) line += " (" + std::to_string(suppressed) + " such lines left out before)";
  log(kLogWarn, line);
}

void THttpServerObject::runLoop(EventLoop& loop, bool releasesMemory) {
  EventLoop::current = &loop;
  pthread_setname_np(pthread_self(), "http-event");
  // The engine sends files with sendfile, which raises SIGPIPE on a connection the peer closed.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  // An engine is run when its descriptors woke the thread, after a wake (a resumed connection:
  // either engine's), and when its own timeout (an idle connection) is due; running one that
  // has nothing to do would cost a look at its epoll set on every turn of the other.
  struct Driven {
    MHD_Daemon* daemon;
    bool due = true;
    std::int64_t dueMs = 0;  // steady ms when it wants a look without an event
  };
  Driven engines[] = {{loop.daemon}, {loop.longDaemon}};
  epoll_event events[8];
  while (true) {
    int waitMs = -1;
    const auto sooner = [&waitMs](int ms) {
      if (ms >= 0 && (waitMs < 0 || ms < waitMs)) waitMs = ms;
    };
    const std::int64_t now = steadyMs();
    for (Driven& engine : engines) {
      if (engine.due || now >= engine.dueMs) {
        // Reads, answers, sends, closes idle connections and resumes those a request thread answered.
        MHD_run(engine.daemon);
        MHD_UNSIGNED_LONG_LONG engineMs = 0;
        engine.dueMs = MHD_get_timeout(engine.daemon, &engineMs) == MHD_YES
                           ? now + static_cast<std::int64_t>(std::min<MHD_UNSIGNED_LONG_LONG>(engineMs, INT_MAX))
                           : INT64_MAX;
        engine.due = false;
      }
      if (engine.dueMs != INT64_MAX) sooner(static_cast<int>(std::max<std::int64_t>(engine.dueMs - now, 0)));
    }
    if (releasesMemory) sooner(releaseMemoryWhenDue());
    if (!loop.listening && m_accepting.load()) {
      const std::int64_t left = loop.listenAgainMs - steadyMs();
      if (left <= 0) loop.listening = watch(loop.epollFd, m_listenFd, EPOLLIN | EPOLLEXCLUSIVE, kListenEvent);
      sooner(loop.listening ? -1 : static_cast<int>(std::max<std::int64_t>(left, 1)));
    }
    const int count = ::epoll_wait(loop.epollFd, events, static_cast<int>(std::size(events)), waitMs);
    for (int i = 0; i < count; ++i) {
      switch (events[i].data.u32) {
        case kStopEvent:
          return;
        case kListenEvent:
          if (m_accepting.load()) {
            acceptConnections(loop);
            for (Driven& engine : engines) engine.due = true;  // a new connection's first look
          } else if (loop.listening) {  // stopping: the shut-down socket would wake this thread on and on
            ::epoll_ctl(loop.epollFd, EPOLL_CTL_DEL, m_listenFd, nullptr);
            loop.listening = false;
          }
          break;
        case kSeatEngineEvent:
          engines[0].due = true;
          break;
        case kLongEngineEvent:
          engines[1].due = true;
          break;
        case kWakeEvent: {
          std::uint64_t value;
          [[maybe_unused]] const ssize_t got = ::read(loop.wakeFd, &value, sizeof value);
          for (Driven& engine : engines) engine.due = true;
          break;
        }
        default:
          break;
      }
    }
  }
}

bool THttpServerObject::isLongRequestPeer(const sockaddr_storage& peer, socklen_t length) const {
  if (peer.ss_family != AF_INET || length < static_cast<socklen_t>(sizeof(sockaddr_in))) return false;
  const std::string address = common::socketio::addressText(reinterpret_cast<const sockaddr_in&>(peer));
  std::lock_guard lock(m_peersLock);
  return m_longPeers.count(address) != 0;
}

void THttpServerObject::acceptConnections(EventLoop& loop) {
  for (int taken = 0; taken < kAcceptBatch && m_accepting.load(); ++taken) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int client =
        ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory: the waiting connections stay queued until some close;
        // this thread looks again after a pause instead of being woken for them at once.
        ::epoll_ctl(loop.epollFd, EPOLL_CTL_DEL, m_listenFd, nullptr);
        loop.listening = false;
        loop.listenAgainMs = steadyMs() + kAcceptRetryMs;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // none waiting (or the socket is shut down)
    }
    const bool isLong = isLongRequestPeer(peer, length);
    Road& road = isLong ? m_longRoad : m_seatRoad;
    // At the limit a new connection is closed at once: the caller sees it end instead of
    // waiting unanswered, and tries again later.
    if (road.open.fetch_add(1) >= road.maxConnections.load()) {
      --road.open;
      ::close(client);
      continue;
    }
    // The engine takes it here and now (no engine thread of its own): it either starts it or
    // closes the socket and says so at once.
    EventLoop::connectionStarted = false;
    MHD_add_connection(isLong ? loop.longDaemon : loop.daemon, client, reinterpret_cast<const sockaddr*>(&peer),
                       length);
    if (!EventLoop::connectionStarted) --road.open;
  }
}

int THttpServerObject::releaseMemoryWhenDue() {
  if (!m_connectionsClosed.load()) return -1;
  const std::int64_t now = steadyMs();
  const std::int64_t due = m_nextReleaseMs.load();
  if (now < due) return static_cast<int>(due - now);
  m_connectionsClosed = false;
  m_nextReleaseMs = now + kReleaseMemoryEveryMs;
  if (platform::FreeHeapBytes() >= kReleaseMemoryMinBytes) platform::ReleaseFreeHeapMemory();
  return -1;
}

void THttpServerObject::stopLoops() {
  if (m_stopFd >= 0) wake(m_stopFd);
  for (auto& loop : m_loops)
    if (loop->thread.joinable()) loop->thread.join();
  // Each engine ends its connections here (their close callbacks still find every loop).
  for (auto& loop : m_loops) {
    for (MHD_Daemon** daemon : {&loop->daemon, &loop->longDaemon}) {
      if (*daemon != nullptr) MHD_stop_daemon(*daemon);
      *daemon = nullptr;
    }
  }
  m_loops.clear();
  if (m_stopFd >= 0) ::close(m_stopFd);
  m_stopFd = -1;
}

void THttpServerObject::Stop() {
  std::lock_guard lock(m_lock);
  if (m_loops.empty()) return;
  m_active = false;
  // No new connection (the waiting ones are reset); the requests on request threads are
  // answered (each resumes its connection, which its engine needs before it stops) and their
  // answers sent; then every connection ends.
  m_accepting = false;
  for (auto& loop : m_loops) ::epoll_ctl(loop->epollFd, EPOLL_CTL_DEL, m_listenFd, nullptr);
  ::shutdown(m_listenFd, SHUT_RDWR);
  m_pool->shutdown();
  {
    // The event threads send what the request threads answered last; a client that does not
    // read is not waited for past the limit.
    std::unique_lock unsent(m_unsentLock);
    m_unsentDone.wait_for(unsent, std::chrono::milliseconds(kStopFlushMs), [this] { return m_unsent == 0; });
  }
  stopLoops();
  m_pool.reset();
  ::close(m_listenFd);
  m_listenFd = -1;
}

bool THttpServerObject::route(const std::string& method, const std::string& target, Route& route) const {
  route.itemsOk = THttpPathSplitter::Split(target, route.items);
  route.split = true;
  // Anything but GET and HEAD is an upload or refused.
  if (method != "GET" && method != "HEAD") return method != "POST";
  if (route.items.size() <= kWordItem) return true;  // answered "-1" without a handler
  route.word = THttpCommandTable::Lower(route.items[kWordItem]);
  // Files are opened and sent by the engine where the request was read: a local open does not
  // wait, and a trip through a request thread and back costs more than the open itself.
  if (isFileWord(route.word)) return true;
  route.found = m_commands.Find(route.word, route.row);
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

void THttpServerObject::handleRequest(THttpCommand cmd, Route& route, bool overCap, THttpResponse& res) {
  if (cmd.method == "POST" && overCap) {
    // Refused before it was kept; the caller still gets the upload handler's own failure answer.
    logRequestLine(kLogWarn, "POST from " + cmd.remoteAddr + " over the body cap: refused");
    cmd.body.clear();
  }
  if (cmd.method != "GET" && cmd.method != "HEAD" && cmd.method != "POST") {
    res.status = 405;
    return;
  }
  bool served = false;
  std::string reply = THttpCommandTable::kUnknownReply;
  try {
    reply = dispatch(cmd, route, res, served);
  } catch (const std::exception& e) {
    logRequestLine(kLogError, "request failed (command word " + plainWord(route.word) + "): " + e.what());
    reply = THttpCommandTable::kUnknownReply;
    served = false;
  } catch (...) {
    logRequestLine(kLogError, "request failed (command word " + plainWord(route.word) + ")");
    reply = THttpCommandTable::kUnknownReply;
    served = false;
  }
  if (served) return;
  res = THttpResponse();
  res.status = 200;
  res.body = std::move(reply);
}

std::string THttpServerObject::dispatch(THttpCommand& cmd, Route& route, THttpResponse& res, bool& served) {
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
      if (word == "image") m_files.ServeImage(cmd, res);
      else if (word == "music") m_files.ServeMusic(cmd, res);
      else m_files.ServeUpdate(cmd, res);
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

  if (!route.looked) route.found = m_commands.Find(word, route.row);
  const THttpCommandTable::Row& row = route.row;
  if (!route.found || !row.handler) return THttpCommandTable::kUnknownReply;
  if (row.access == THttpCommandTable::Access::LocalOnly && !cmd.IsLocalCaller()) {
    logRequestLine(kLogWarn,
                   "local command from " + cmd.remoteAddr + " refused (command word " + plainWord(word) + ")");
    return THttpCommandTable::kUnknownReply;
  }
  return row.handler(cmd);
}

}  // namespace quorvan::core
