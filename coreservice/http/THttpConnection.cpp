#include "coreservice/http/THttpConnection.h"

#include "common/transport/SocketIo.h"
#include "coreservice/http/THttpBodyStore.h"
#include "coreservice/http/THttpConnectionHost.h"
#include "coreservice/http/THttpEventLoop.h"
#include "coreservice/http/THttpPathSplitter.h"
#include "coreservice/http/THttpShares.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvan::core {

namespace {

// Reads of the loop's buffer one connection gets in a turn before the others get theirs.
constexpr int kReadRoundsPerTurn = 16;
// Requests one connection gets answered in a turn: a read may hold hundreds of pipelined ones,
// and the others' requests wait until the turn ends.
constexpr int kAnswersPerTurn = 16;
constexpr std::size_t kOwnMinBytes = 4096;
constexpr const char* kRefusedBody = "-1";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// A song upload is any POST, whatever the letter case of its method.
bool isPost(std::string_view method) {
  constexpr std::string_view kPost = "POST";
  if (method.size() != kPost.size()) return false;
  for (std::size_t i = 0; i < kPost.size(); ++i) {
    const char c = method[i];
    if (c != kPost[i] && c != kPost[i] - 'A' + 'a') return false;
  }
  return true;
}


// Addresses are kept in host order (the shares compare and hash them so).
std::string addressText(std::uint32_t address) { return common::socketio::addressText(in_addr{htonl(address)}); }

}  // namespace

THttpConnection::THttpConnection(THttpEventLoop& loop, THttpConnectionHost& host, int fd, std::uint32_t address,
                                 std::int64_t nowMs)
    : m_loop(loop), m_host(host), m_fd(fd), m_address(address), m_peer(addressText(address)), m_lastMs(nowMs) {}

THttpConnection::~THttpConnection() { close(); }

bool THttpConnection::OnEvents(std::uint32_t events, std::int64_t nowMs) {
  if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) m_readable = true;
  if ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) m_peerEnded = true;
  return pump(nowMs);
}

bool THttpConnection::OnReady(std::int64_t nowMs) { return pump(nowMs); }

bool THttpConnection::OnAnswered(std::int64_t nowMs) {
  m_handedBack = true;
  startAnswer();
  return pump(nowMs);
}

bool THttpConnection::pump(std::int64_t nowMs) {
  int rounds = 0;
  m_turnAnswers = 0;
  while (true) {
    switch (m_state) {
      case State::Closed:
        return false;
      case State::Handling:
        return true;
      case State::Sending:
        if (!flush(nowMs)) return m_state != State::Closed;
        continue;
      default:
        break;
    }
    if (m_ownUnseen) {
      // The next request of a pipeline, read with the one before; after this turn's share the
      // loop comes back for it (no readiness event comes for bytes already read).
      if (m_turnAnswers >= kAnswersPerTurn) {
        m_loop.MarkReady(this);
        return true;
      }
      m_ownUnseen = false;
      const std::string_view data(m_own.get(), m_ownSize);
      const std::size_t used = consume(data, nowMs);
      keep(data.substr(std::min(used, data.size())), true);
      continue;
    }
    if (!m_readable) return true;
    if (++rounds > kReadRoundsPerTurn) {
      m_loop.MarkReady(this);
      return true;
    }
    const bool own = m_ownSize > 0 && m_state != State::Lingering;
    if (own) growOwn(m_ownSize + kOwnMinBytes);
    char* into = own ? m_own.get() + m_ownSize : m_loop.Scratch();
    const std::size_t room = own ? m_ownCapacity - m_ownSize : THttpEventLoop::kScratchBytes;
    const ssize_t got = ::recv(m_fd, into, room, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        m_readable = false;
        return true;
      }
      peerClosed();
      return false;
    }
    if (got == 0) {
      peerClosed();
      return false;
    }
    const auto n = static_cast<std::size_t>(got);
    // A short read drained the socket; epoll says when more comes. Not once the caller's end
    // was told: it came with these bytes, and no later event would tell it again.
    if (n < room && !m_peerEnded) m_readable = false;
    m_lastMs = nowMs;
    if (m_state == State::Lingering) {
      m_lingered += n;
      if (m_lingered > kLingerBytes) {
        close();
        return false;
      }
      continue;
    }
    if (own) {
      m_ownSize += n;
      const std::string_view data(m_own.get(), m_ownSize);
      keep(data.substr(std::min(consume(data, nowMs), data.size())), true);
    } else {
      const std::string_view data(into, n);
      keep(data.substr(std::min(consume(data, nowMs), data.size())), false);
    }
  }
}

void THttpConnection::keep(std::string_view leftover, bool fromOwn) {
  if (m_state == State::Closed || m_state == State::Lingering || leftover.empty()) {
    freeOwn();
    m_ownUnseen = false;
    return;
  }
  if (fromOwn) {
    if (leftover.data() != m_own.get()) std::memmove(m_own.get(), leftover.data(), leftover.size());
  } else {
    growOwn(leftover.size() + kOwnMinBytes);
    std::memcpy(m_own.get(), leftover.data(), leftover.size());
  }
  m_ownSize = leftover.size();
  m_ownUnseen = !m_needMore;
}

bool THttpConnection::growOwn(std::size_t need) {
  if (need <= m_ownCapacity) return true;
  const std::size_t capacity = std::max({need, m_ownCapacity * 2, kOwnMinBytes});
  auto grown = std::make_unique<char[]>(capacity);
  if (m_ownSize > 0) std::memcpy(grown.get(), m_own.get(), m_ownSize);
  m_own = std::move(grown);
  m_ownCapacity = capacity;
  return true;
}

void THttpConnection::freeOwn() {
  m_own.reset();
  m_ownSize = 0;
  m_ownCapacity = 0;
}

std::size_t THttpConnection::consume(std::string_view data, std::int64_t nowMs) {
  std::size_t at = 0;
  m_needMore = false;
  while (true) {
    switch (m_state) {
      case State::Head: {
        if (at == data.size()) {
          m_needMore = true;
          return at;
        }
        if (m_turnAnswers >= kAnswersPerTurn) return at;  // kept for the next turn (pump)
        if (m_requestMs < 0) m_requestMs = nowMs;
        const bool longPlace = m_longMs >= 0;
        THttpRequestHead head;
        const auto result = THttpRequestParser::Parse(data.substr(at), longPlace ? m_host.LongLimits() : m_host.SeatLimits(),
                                                      head, m_scanned);
        if (result == THttpRequestParser::Result::Incomplete) {
          m_needMore = true;
          return at;
        }
        const bool oversize = result == THttpRequestParser::Result::TargetTooLong ||
                              result == THttpRequestParser::Result::HeadTooLarge;
        // A request from a console's address takes a long-request place only when it shows it
        // needs one (by a request line begun: never for blank lines alone); then it is read on
        // with the longer limits.
        if (oversize && !longPlace && !head.method.empty() && m_host.IsLongRequestPeer(m_address) &&
            tryLongPlace(nowMs))
          continue;
        m_scanned = 0;
        if (result != THttpRequestParser::Result::Done) {
          refuseHead(result, head, data.substr(at));
          return data.size();
        }
        at += startRequest(head, data.substr(at));
        continue;
      }
      case State::Body:
        if (at == data.size()) {
          m_needMore = true;
          return at;
        }
        at += feedBody(data.substr(at));
        if (m_bodyFailed) return data.size();
        continue;
      case State::Sending:
        if (!flush(nowMs)) return at;
        continue;
      case State::Lingering:
        return data.size();
      case State::Handling:
      case State::Closed:
        return at;
    }
  }
}

std::size_t THttpConnection::startRequest(const THttpRequestHead& head, std::string_view) {
  m_exchange = THttpExchange();
  THttpCommand& cmd = m_exchange.cmd;
  const bool post = isPost(head.method);
  // The rest of the server knows the upload by the method "POST".
  cmd.method.assign(post ? std::string_view("POST") : head.method);
  cmd.rawPath.assign(THttpPathSplitter::StripQuery(head.target));
  cmd.remoteAddr = m_peer;
  m_headOnly = head.method == "HEAD";
  m_http10 = head.minorVersion == 0;
  m_keepAlive = head.KeepAlive();
  m_closeAfter = head.framingDoubtful;
  m_discardBody = false;
  m_bodyFailed = false;
  m_chunked = head.chunked;
  m_bodyLeft = head.contentLength;
  const bool known = post || head.method == "GET" || m_headOnly;
  if (!head.HasBody()) {
    dispatch();
    return head.headBytes;
  }
  if (!known) {
    // Answered 405 without reading what it sends.
    m_closeAfter = true;
    dispatch();
    return head.headBytes;
  }
  if (m_chunked) m_chunks = std::make_unique<THttpChunkedDecoder>();
  if (!post) {
    m_discardBody = true;  // a body on GET or HEAD means nothing here
  } else if (head.hasLength && head.contentLength > m_host.MaxBodyBytes()) {
    m_exchange.overCap = true;
    if (head.expectContinue) {
      // The caller waits before it sends the body: answered without it.
      m_closeAfter = true;
      dispatch();
      return head.headBytes;
    }
    m_discardBody = true;
  } else {
    if (!m_body) m_body = std::make_unique<THttpRequestBody>(m_host.Bodies());
    const auto begun = m_body->Begin(m_address, m_chunked ? THttpRequestBody::kUnknownLength : head.contentLength);
    if (begun != THttpRequestBody::Status::Ok) {
      refuseBody(m_body->Reason());
      return head.headBytes;
    }
  }
  if (head.expectContinue && !m_http10) {
    queueText(kContinue);
    m_afterSend = State::Body;
  } else {
    m_state = State::Body;
  }
  return head.headBytes;
}

std::size_t THttpConnection::feedBody(std::string_view data) {
  if (!m_chunked) {
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(m_bodyLeft, data.size()));
    bodyPiece(data.substr(0, take));
    m_bodyLeft -= take;
    if (m_bodyFailed) return take;
    if (m_bodyLeft == 0) bodyEnded(false);
    return take;
  }
  const std::size_t used = m_chunks->Feed(data, [this](std::string_view piece) { bodyPiece(piece); });
  if (m_bodyFailed) return used;
  if (m_chunks->state() == THttpChunkedDecoder::State::Bad) {
    m_host.LogRefusal("request body from " + m_peer + " badly chunked: answered 400");
    refuse(400, "");
    m_bodyFailed = true;  // what follows is no request
    return used;
  }
  if (m_chunks->state() == THttpChunkedDecoder::State::Done) bodyEnded(false);
  return used;
}

void THttpConnection::bodyPiece(std::string_view piece) {
  if (m_discardBody || m_bodyFailed || piece.empty()) return;
  if (m_body->Received() + piece.size() > m_host.MaxBodyBytes()) {
    // A chunked body past the cap: read on and dropped, as one announced over it.
    m_exchange.overCap = true;
    m_discardBody = true;
    m_body->Release();
    return;
  }
  if (m_body->Append(piece) != THttpRequestBody::Status::Ok) refuseBody(m_body->Reason());
}

void THttpConnection::refuseBody(const std::string& reason) {
  // Answered at once with the upload's failure, and the connection ends: what was kept goes.
  m_host.LogRefusal("upload from " + m_peer + " refused: " + reason);
  m_body->Release();
  m_exchange.bodyDropped = true;
  m_bodyFailed = true;
  m_closeAfter = true;
  dispatch();
}

void THttpConnection::bodyEnded(bool) {
  if (m_body && !m_exchange.overCap && !m_exchange.bodyDropped && !m_discardBody) m_body->Finish(m_exchange.cmd);
  dispatch();
}

void THttpConnection::dispatch() {
  m_requestMs = -1;
  ++m_turnAnswers;
  if (m_host.Route(m_exchange) && m_host.Answer(m_exchange)) {
    startAnswer();
    return;
  }
  // The connection reads no more while a request thread answers, so a handler that waits (a
  // seat's acknowledgement, a disk) holds up no other connection.
  m_state = State::Handling;
  m_host.HandOff([this] {
    m_host.Answer(m_exchange);
    m_host.AnswerWaiting();
    m_loop.Resume(this);
  });
}

void THttpConnection::refuse(int status, const char* body) {
  m_exchange.response = THttpResponse();
  m_exchange.response.status = status;
  m_exchange.response.body = body;
  m_headOnly = false;
  m_closeAfter = true;
  m_requestMs = -1;
  startAnswer();
}

void THttpConnection::refuseHead(THttpRequestParser::Result result, const THttpRequestHead& head,
                                 std::string_view data) {
  m_http10 = false;
  switch (result) {
    case THttpRequestParser::Result::TargetTooLong:
    case THttpRequestParser::Result::HeadTooLarge: {
      const bool target = result == THttpRequestParser::Result::TargetTooLong;
      const auto& limits = m_longMs >= 0 ? m_host.LongLimits() : m_host.SeatLimits();
      THttpConnectionHost::Oversize oversize;
      oversize.peer = m_peer;
      oversize.word = THttpRequestParser::CommandWordOf(head.target);
      oversize.head = !target;
      // A head is too large only when it was not whole within its limit, where reading stopped.
      oversize.bytes = target ? head.targetBytes : limits.maxHeadBytes;
      oversize.whole = target && head.targetWhole;
      oversize.limit = target ? limits.maxTargetBytes : limits.maxHeadBytes;
      m_host.LogOversize(oversize);
      // "-1" as any refused command: a console sees its request failed and keeps its sale.
      refuse(target ? 414 : 431, kRefusedBody);
      return;
    }
    case THttpRequestParser::Result::VersionUnsupported:
      m_host.LogRefusal("request from " + m_peer + " in an HTTP version other than 1.x: answered 505");
      refuse(505, "");
      return;
    default:
      m_host.LogRefusal("malformed request from " + m_peer + " (" + std::to_string(data.size()) +
                        " bytes read): answered 400");
      refuse(400, "");
      return;
  }
}

bool THttpConnection::tryLongPlace(std::int64_t nowMs) {
  THttpShares& places = m_host.LongRequestPlaces();
  if (!places.TryTake(m_address)) {
    const std::size_t mine = places.TakenBy(m_address);
    m_host.LogRefusal("long request from " + m_peer + " refused: " +
                      (mine >= places.PerAddress()
                           ? "its address holds its share of " + std::to_string(places.PerAddress()) + " long-request places"
                           : "all " + std::to_string(places.Total()) + " long-request places are taken"));
    return false;
  }
  m_longMs = nowMs;
  return true;
}

void THttpConnection::giveLongPlace() {
  if (m_longMs < 0) return;
  m_host.LongRequestPlaces().Give(m_address);
  m_longMs = -1;
}

void THttpConnection::queueText(std::string_view text) {
  m_output.StartText(text);
  m_state = State::Sending;
}

void THttpConnection::startAnswer() {
  m_output.StartAnswer(m_exchange.response, m_headOnly, !m_keepAlive || m_closeAfter, m_http10);
  m_afterSend = State::Head;
  m_state = State::Sending;
}

bool THttpConnection::flush(std::int64_t nowMs) {
  bool progressed = false;
  const THttpOutput::Result result = m_output.Send(m_fd, progressed);
  if (progressed) m_lastMs = nowMs;
  if (result == THttpOutput::Result::Failed) {
    close();
    return false;
  }
  if (result == THttpOutput::Result::Blocked) return false;
  if (m_afterSend == State::Body) {
    m_state = State::Body;
    return true;
  }
  answerSent(nowMs);
  return m_state != State::Closed;
}

void THttpConnection::answerSent(std::int64_t nowMs) {
  if (m_handedBack) {
    m_host.AnswerDone();
    m_handedBack = false;
  }
  giveLongPlace();
  if (m_body) m_body->Release();
  m_chunks.reset();
  m_exchange = THttpExchange();
  m_requestMs = -1;
  if (m_closeAfter) {
    // Input may still come (a body never read): read and dropped for a while, so the caller
    // reads the answer before the connection ends.
    startLinger(nowMs);
  } else if (!m_keepAlive) {
    close();
  } else {
    m_state = State::Head;
  }
}

void THttpConnection::startLinger(std::int64_t nowMs) {
  ::shutdown(m_fd, SHUT_WR);
  freeOwn();
  m_ownUnseen = false;
  m_lingered = 0;
  m_lingerUntilMs = nowMs + kLingerMs;
  m_state = State::Lingering;
}

bool THttpConnection::OnSweep(std::int64_t nowMs) {
  switch (m_state) {
    case State::Head:
    case State::Body:
      if (m_longMs >= 0 && nowMs - m_longMs > kLongRequestMs) {
        m_host.LogRefusal("long request from " + m_peer + " not whole within " + std::to_string(kLongRequestMs / 1000) +
                          " s: closed, its long-request place given back");
        close();
      } else if (m_state == State::Head && m_requestMs >= 0 && nowMs - m_requestMs > kHeadMs) {
        m_host.LogRefusal("request head from " + m_peer + " not whole within " + std::to_string(kHeadMs / 1000) +
                          " s: closed");
        close();
      } else if (nowMs - m_lastMs > kIdleMs) {
        if (m_state == State::Body)
          m_host.LogRefusal("request body from " + m_peer + " stalled for " + std::to_string(kIdleMs / 1000) +
                            " s: closed");
        close();
      }
      break;
    case State::Sending:
      if (nowMs - m_lastMs > kIdleMs) close();
      break;
    case State::Lingering:
      if (nowMs >= m_lingerUntilMs) close();
      break;
    case State::Handling:
    case State::Closed:
      break;
  }
  return m_state != State::Closed;
}

void THttpConnection::peerClosed() {
  // Between requests as usual; in a body an upload broken off, whose file and place go now.
  if (m_state == State::Body)
    m_host.LogRefusal("request body from " + m_peer + " broken off by its sender: closed");
  close();
}

void THttpConnection::close() {
  if (m_state == State::Closed) return;
  m_state = State::Closed;
  if (m_handedBack) {
    m_host.AnswerDone();
    m_handedBack = false;
  }
  giveLongPlace();
  m_body.reset();
  m_output.Clear();
  ::close(m_fd);
  m_fd = -1;
  freeOwn();
  m_host.ConnectionClosed();
}

}  // namespace quorvan::core
