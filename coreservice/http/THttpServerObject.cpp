#include "coreservice/http/THttpServerObject.h"

#include "common/TLog.h"
#include "coreservice/http/THttpPathSplitter.h"
#include "coreservice/http/THttpWorkerPool.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

namespace quorvan::core {

namespace {

constexpr const char* kLogSource = "THttpServerObject.HandleRequest";
constexpr const char* kControlSegment = "contorl";
constexpr std::size_t kWordItem = 2;
constexpr int kLogError = 1;
constexpr int kLogWarn = 2;
constexpr int kStartPollMs = 2;

// httplib keeps the listening socket to itself and listens with a short backlog; the
// interface must queue up to kListenBacklog connections.
class ListeningServer : public httplib::Server {
 public:
  bool WidenBacklog(int backlog) {
    const auto sock = svr_sock_.load();
    return sock != INVALID_SOCKET && ::listen(sock, backlog) == 0;
  }
};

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

int THttpServerObject::Port() const {
  std::lock_guard lock(m_lock);
  return m_active ? m_boundPort : m_defaultPort;
}

bool THttpServerObject::Start() {
  std::lock_guard lock(m_lock);
  if (m_active) return true;

  auto server = std::make_unique<ListeningServer>();
  server->new_task_queue = [] { return new THttpWorkerPool(kMaxConnections, kIdleThreadSeconds); };
  server->set_socket_options([](socket_t sock) {
    // Set on the listening socket; accepted connections inherit the send buffer.
    int on = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    int sendBuffer = kSendBufferBytes;
    ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
  });
  server->set_tcp_nodelay(true);
  server->set_keep_alive_max_count(kKeepAliveMaxRequests);
  server->set_keep_alive_timeout(kReadTimeoutMs / 1000);
  server->set_read_timeout(std::chrono::milliseconds(kReadTimeoutMs));
  server->set_write_timeout(std::chrono::milliseconds(kReadTimeoutMs));
  server->set_payload_max_length(m_maxBodyBytes);

  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handleRequest(req, res); };
  // GET and HEAD are taken before routing, so no path pattern is ever matched against them.
  server->set_pre_routing_handler([handler](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.method != "HEAD") return httplib::Server::HandlerResponse::Unhandled;
    handler(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  server->Post(R"([\s\S]*)", handler);
  // A body over the cap is refused before it is read; the caller still gets the POST handler's
  // own failure answer (an upload without a body) instead of a bare 413 it cannot read.
  server->set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req,
                                                                         httplib::Response& res) {
    if (req.method != "POST" || res.status != 413) return httplib::Server::HandlerResponse::Unhandled;
    log(kLogWarn, "POST from " + req.remote_addr + " over the body cap: refused");
    httplib::Request bare = req;
    bare.body.clear();
    handleRequest(bare, res);
    return httplib::Server::HandlerResponse::Handled;
  }));

  int port = m_defaultPort;
  bool bound = false;
  if (port == 0) {
    port = server->bind_to_any_port(m_bindAddress);
    bound = port > 0;
  } else {
    bound = server->bind_to_port(m_bindAddress, port);
  }
  if (!bound) {
    const int err = errno;
    m_lastError = "cannot listen: bind " + m_bindAddress + ":" + std::to_string(m_defaultPort) + ": " +
                  std::string(strerror(err)) + " (" + std::to_string(err) + ")";
    if (m_log) m_log->AddLog(kLogError, 0, "THttpServerObject.Start", m_lastError);
    return false;
  }
  m_lastError.clear();
  if (!server->WidenBacklog(kListenBacklog))
    log(kLogWarn, "HTTP server keeps the short listen queue: " + std::string(strerror(errno)));

  httplib::Server* raw = server.get();
  m_server = std::move(server);
  m_listenThread = std::thread([raw] { raw->listen_after_bind(); });
  // stop() is ignored until the accept loop runs, so wait for it before reporting started.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
  while (!raw->is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(kStartPollMs));
  m_boundPort = port;
  m_active = true;
  return true;
}

std::string THttpServerObject::LastError() const {
  std::lock_guard lock(m_lock);
  return m_lastError;
}

void THttpServerObject::Stop() {
  std::lock_guard lock(m_lock);
  if (!m_server) return;
  m_active = false;
  // The accept loop may be starting right now: repeat stop until the thread has ended.
  while (m_listenThread.joinable()) {
    m_server->stop();
    if (!m_server->is_running()) {
      m_listenThread.join();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kStartPollMs));
  }
  m_server.reset();
}

void THttpServerObject::log(int level, const std::string& text) const {
  if (m_log) m_log->AddLog(level, 0, kLogSource, text);
}

void THttpServerObject::handleRequest(const httplib::Request& req, httplib::Response& res) {
  THttpCommand cmd;
  cmd.method = req.method;
  cmd.rawPath = std::string(THttpPathSplitter::StripQuery(req.target));
  cmd.remoteAddr = req.remote_addr;
  bool served = false;
  std::string reply = THttpCommandTable::kUnknownReply;
  try {
    reply = dispatch(cmd, req, res, served);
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
  res = httplib::Response();
  res.status = 200;
  res.body = std::move(reply);
}

std::string THttpServerObject::dispatch(const THttpCommand& request, const httplib::Request& req,
                                        httplib::Response& res, bool& served) {
  THttpCommand cmd = request;
  const bool pathOk = THttpPathSplitter::DecodePath(cmd.rawPath, cmd.path);
  const bool itemsOk = THttpPathSplitter::Split(cmd.rawPath, cmd.items);
  const bool decoded = pathOk && itemsOk && THttpPathSplitter::IsValidUtf8(cmd.path);

  if (cmd.method == "POST") {
    cmd.body = req.body;
    if (!decoded) {
      cmd.items.clear();
      cmd.path.clear();
    }
    const THttpCommandTable::Handler post = m_commands.PostHandler();
    return post ? post(cmd) : THttpCommandTable::kUnknownReply;
  }

  if (cmd.items.size() <= kWordItem) return THttpCommandTable::kUnknownReply;
  const std::string word = THttpCommandTable::Lower(cmd.items[kWordItem]);
  if (THttpCommandTable::Lower(cmd.items[1]) == kControlSegment && !cmd.IsLocalCaller()) {
    log(kLogWarn, "control command from " + cmd.remoteAddr + " refused: " + cmd.rawPath);
    return THttpCommandTable::kUnknownReply;
  }

  // A path that is not UTF-8 can still name a song file written in GBK.
  if (!decoded && !(pathOk && word == "music")) return THttpCommandTable::kUnknownReply;

  if (word == "image" || word == "music" || word == "updateexe") {
    served = true;
    try {
      if (word == "image") m_files.ServeImage(cmd, res);
      else if (word == "music") m_files.ServeMusic(cmd, res);
      else m_files.ServeUpdate(cmd, res);
    } catch (const std::exception& e) {
      log(kLogError, "file request failed: " + cmd.rawPath + ": " + e.what());
      res = httplib::Response();
      if (word == "updateexe") {
        res.status = 404;
      } else {
        res.status = 200;
        res.set_content(THttpFileServer::kNotFoundBody, "text/html");
      }
    }
    return {};
  }
  if (!decoded) return THttpCommandTable::kUnknownReply;

  THttpCommandTable::Row row;
  if (!m_commands.Find(word, row) || !row.handler) return THttpCommandTable::kUnknownReply;
  if (row.access == THttpCommandTable::Access::LocalOnly && !cmd.IsLocalCaller()) {
    log(kLogWarn, "local command from " + cmd.remoteAddr + " refused: " + cmd.rawPath);
    return THttpCommandTable::kUnknownReply;
  }
  return row.handler(cmd);
}

}  // namespace quorvan::core
