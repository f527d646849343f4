#include "coreservice/http/THttpServerObject.h"

#include "common/TLog.h"
#include "common/transport/SocketIo.h"
#include "coreservice/http/THttpPathSplitter.h"
#include "platform/OpenFile.h"
#include "platform/ProcessLimits.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
// The accept thread's pause when the process is out of descriptors or memory.
constexpr int kAcceptRetryMs = 100;

std::string clientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr || info->client_addr->sa_family != AF_INET) return {};
  return common::socketio::addressText(*reinterpret_cast<const sockaddr_in*>(info->client_addr));
}

}  // namespace

// One request from its first line to its answer. Made by the engine when the request line is
// read, freed when the request is completed (answered or broken off).
struct THttpServerObject::Request {
  std::string target;  // as on the request line: raw path and query
  std::string method;
  std::string remoteAddr;
  std::string body;
  bool overCap = false;
  bool started = false;  // answered here or handed to a request thread
  THttpResponse response;
  Route route;  // the path split and looked up once, when the request is read whole
};

struct THttpServerObject::Engine {
  // The request line's target before the engine decodes anything (item splitting needs it raw).
  static void* onUri(void*, const char* uri, MHD_Connection*) {
    auto* request = new (std::nothrow) Request;
    if (request != nullptr && uri != nullptr) request->target = uri;
    return request;
  }

  // The engine's own percent-decoding is left out: paths are split first, then decoded.
  static std::size_t keepEscapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

  static void onConnection(void* self, MHD_Connection*, void**, MHD_ConnectionNotificationCode code) {
    auto& server = *static_cast<THttpServerObject*>(self);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const std::size_t open = ++server.m_openConnections;
      std::size_t peak = server.m_peakConnections.load();
      while (open > peak && !server.m_peakConnections.compare_exchange_weak(peak, open)) {
      }
      return;
    }
    const std::size_t open = --server.m_openConnections;
    std::size_t peak = server.m_peakConnections.load();
    // One thread wins the reset and gives the memory back; seldom, and only after many left.
    if (peak >= kReleaseMemoryAfterConnections && open <= peak / 2 &&
        server.m_peakConnections.compare_exchange_strong(peak, open))
      platform::ReleaseFreeHeapMemory();
  }

  static void onCompleted(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    delete static_cast<Request*>(*state);
    *state = nullptr;
  }

  static MHD_Result onAccess(void* self, MHD_Connection* connection, const char*, const char* method, const char*,
                             const char* uploadData, std::size_t* uploadDataSize, void** state) {
    auto& server = *static_cast<THttpServerObject*>(self);
    auto* request = static_cast<Request*>(*state);
    if (request == nullptr) return MHD_NO;  // out of memory at the request line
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
        server.m_pool->enqueue([&server, request, connection] {
          answer(server, *request);
          MHD_resume_connection(connection);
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
  // The accept thread sleeps in accept itself: one wake per connection, none in between.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  m_activeMaxBody = m_maxBodyBytes;
  m_pool = std::make_unique<THttpWorkerPool>(kMaxConnections, kIdleThreadSeconds);
  // A few event threads, each waiting in epoll over its share of the connections: idle
  // keep-alive connections cost nothing, and quick commands are answered where they are read.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxEventThreads);
  m_daemon = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_TURBO | MHD_USE_NO_LISTEN_SOCKET, 0,
      nullptr, nullptr, &Engine::onAccess, this, MHD_OPTION_THREAD_POOL_SIZE, threads,
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(m_maxConnections), MHD_OPTION_CONNECTION_TIMEOUT,
      kConnectionIdleSeconds, MHD_OPTION_URI_LOG_CALLBACK, &Engine::onUri, this, MHD_OPTION_UNESCAPE_CALLBACK,
      &Engine::keepEscapes, this, MHD_OPTION_NOTIFY_COMPLETED, &Engine::onCompleted, this,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryBytes, MHD_OPTION_NOTIFY_CONNECTION, &Engine::onConnection,
      this, MHD_OPTION_END);
  if (m_daemon == nullptr) {
    ::close(fd);
    m_pool.reset();
    m_lastError = "cannot start the HTTP engine on " + m_bindAddress + ":" + std::to_string(m_defaultPort);
    if (m_log) m_log->AddLog(kLogError, 0, kStartSource, m_lastError);
    return false;
  }
  m_listenFd = fd;
  m_boundPort = common::socketio::boundPort(fd);
  m_lastError.clear();
  m_active = true;
  m_accepting = true;
  m_acceptThread = std::thread([this, fd] { acceptLoop(fd); });
  return true;
}

void THttpServerObject::acceptLoop(int fd) {
  while (m_accepting.load()) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int client = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) {
      if (!m_accepting.load()) return;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory: the waiting connections stay queued until some close.
        pollfd wait{fd, 0, 0};
        ::poll(&wait, 1, kAcceptRetryMs);
      }
      continue;  // also a connection that went away before it was taken
    }
    // The engine closes the socket itself when it cannot take it (at its connection limit).
    MHD_add_connection(m_daemon, client, reinterpret_cast<const sockaddr*>(&peer), length);
  }
}

void THttpServerObject::Stop() {
  std::lock_guard lock(m_lock);
  if (m_daemon == nullptr) return;
  m_active = false;
  // No new connection; the requests on request threads are answered (each resumes its
  // connection, which the engine needs before it stops); then every connection ends.
  m_accepting = false;
  ::shutdown(m_listenFd, SHUT_RDWR);  // ends the accept thread's wait
  if (m_acceptThread.joinable()) m_acceptThread.join();
  m_pool->shutdown();
  MHD_stop_daemon(m_daemon);
  m_daemon = nullptr;
  m_pool.reset();
  if (m_listenFd >= 0) ::close(m_listenFd);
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

void THttpServerObject::handleRequest(THttpCommand cmd, Route& route, bool overCap, THttpResponse& res) {
  if (cmd.method == "POST" && overCap) {
    // Refused before it was kept; the caller still gets the upload handler's own failure answer.
    log(kLogWarn, "POST from " + cmd.remoteAddr + " over the body cap: refused");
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
    log(kLogError, "request failed: " + cmd.rawPath + ": " + e.what());
    reply = THttpCommandTable::kUnknownReply;
    served = false;
  } catch (...) {
    log(kLogError, "request failed: " + cmd.rawPath);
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
    log(kLogWarn, "control command from " + cmd.remoteAddr + " refused: " + cmd.rawPath);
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
      log(kLogError, "file request failed: " + cmd.rawPath + ": " + e.what());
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
    log(kLogWarn, "local command from " + cmd.remoteAddr + " refused: " + cmd.rawPath);
    return THttpCommandTable::kUnknownReply;
  }
  return row.handler(cmd);
}

}  // namespace quorvan::core
