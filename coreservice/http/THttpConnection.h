#pragma once

#include "coreservice/http/THttpChunkedDecoder.h"
#include "coreservice/http/THttpExchange.h"
#include "coreservice/http/THttpOutput.h"
#include "coreservice/http/THttpRequestBody.h"
#include "coreservice/http/THttpRequestParser.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quorvan::core {

class THttpConnectionHost;
class THttpEventLoop;

// One HTTP/1.1 connection of the core's engine: reads requests (pipelined ones in order),
// keeps their bodies (THttpRequestBody), has each answered by the server (on the event thread
// for quick commands and files, else on a request thread while it reads no more) and sends the
// answers: headers and body with one sendmsg, a file with sendfile of all that is left. A turn
// of the loop reads and answers a share only; the loop's ready list brings it back for the rest.
//
// Memory: an idle connection holds no buffer. Bytes are read into the event loop's buffer and
// used there; only a head that arrived in part is kept, in a buffer of its own that grows with
// it up to the connection's limit (a seat's, or a long-request place's once a request from a
// console's address needs one) and is freed when the head is used.
//
// Threads: owned and driven by one event loop; while a request thread answers, only that thread
// touches the exchange, and the loop hands the connection back (OnAnswered).
class THttpConnection {
 public:
  // Seconds without any traffic, while waiting for a request or sending (the idle limit).
  static constexpr int kIdleMs = 5000;
  // A request head must be whole this long after its first byte (a head sent a line every
  // few seconds would hold its connection for good).
  static constexpr int kHeadMs = 10000;
  // A request holding a long-request place must be whole this long after it took it.
  static constexpr int kLongRequestMs = 5000;
  // After an answer that closes the connection, what the caller still sends is read and
  // dropped this long at most, so the answer is not reset away before it is read.
  static constexpr int kLingerMs = 2000;
  static constexpr std::size_t kLingerBytes = 4u * 1024u * 1024u;

  THttpConnection(THttpEventLoop& loop, THttpConnectionHost& host, int fd, std::uint32_t address,
                  std::int64_t nowMs);
  ~THttpConnection();
  THttpConnection(const THttpConnection&) = delete;
  THttpConnection& operator=(const THttpConnection&) = delete;

  int Fd() const { return m_fd; }
  std::uint32_t Address() const { return m_address; }
  // Its place in the loop's list of connections (kept by the loop).
  std::size_t Slot() const { return m_slot; }
  void SetSlot(std::size_t slot) { m_slot = slot; }

  // Each returns false when the connection is finished (the loop then deletes it).
  // epoll's events for the socket.
  bool OnEvents(std::uint32_t events, std::int64_t nowMs);
  // The loop's next turn, for a connection that had more to read than one turn takes.
  bool OnReady(std::int64_t nowMs);
  // A request thread answered the request handed to it.
  bool OnAnswered(std::int64_t nowMs);
  // The loop's look at the time limits.
  bool OnSweep(std::int64_t nowMs);

 private:
  enum class State { Head, Body, Handling, Sending, Lingering, Closed };

  bool pump(std::int64_t nowMs);
  // Runs the request steps over data; returns the bytes used.
  std::size_t consume(std::string_view data, std::int64_t nowMs);
  std::size_t startRequest(const THttpRequestHead& head, std::string_view data);
  std::size_t feedBody(std::string_view data);
  void bodyEnded(bool failed);
  void dispatch();
  void bodyPiece(std::string_view piece);
  void refuse(int status, const char* body);
  void refuseHead(THttpRequestParser::Result result, const THttpRequestHead& head, std::string_view data);
  void refuseBody(const std::string& reason);
  bool tryLongPlace(std::int64_t nowMs);
  void giveLongPlace();
  // Builds the answer of the exchange and starts sending it.
  void startAnswer();
  void queueText(std::string_view text);
  void startLinger(std::int64_t nowMs);
  // Sends what is queued; false when the socket cannot take more now (or failed).
  bool flush(std::int64_t nowMs);
  // The answer went out whole: the next request, or the end of the connection.
  void answerSent(std::int64_t nowMs);
  void keep(std::string_view leftover, bool fromOwn);
  bool growOwn(std::size_t need);
  void freeOwn();
  // The caller closed or reset the connection.
  void peerClosed();
  void close();

  THttpEventLoop& m_loop;
  THttpConnectionHost& m_host;
  int m_fd;
  const std::uint32_t m_address;
  std::size_t m_slot = 0;
  State m_state = State::Head;
  const std::string m_peer;  // the address as text (fits the string's own room)
  bool m_readable = true;  // epoll said so and a read did not yet find it drained
  bool m_peerEnded = false;  // epoll told the caller's end (closed, shut down or reset)
  bool m_needMore = false;   // the last look at the input stopped for want of bytes
  bool m_ownUnseen = false;  // the kept bytes were not looked at since the request before ended
  int m_turnAnswers = 0;     // requests dispatched in this turn of the loop
  std::int64_t m_lastMs;          // the last traffic
  std::int64_t m_requestMs = -1;  // the first byte of the head being read
  std::int64_t m_longMs = -1;     // a long-request place was taken then (-1: none held)
  std::int64_t m_lingerUntilMs = 0;
  std::size_t m_lingered = 0;

  // The part of a head that arrived without its end (see the class comment).
  std::unique_ptr<char[]> m_own;
  std::size_t m_ownSize = 0;
  std::size_t m_ownCapacity = 0;
  std::size_t m_scanned = 0;

  // The request under way.
  THttpExchange m_exchange;
  bool m_headOnly = false;     // HEAD: the answer's headers without its body
  bool m_keepAlive = true;
  bool m_http10 = false;
  bool m_closeAfter = false;   // the answer ends the connection
  bool m_discardBody = false;  // the body is read and dropped (over the cap)
  bool m_chunked = false;
  bool m_bodyFailed = false;   // the body could not be kept: answered at once
  std::uint64_t m_bodyLeft = 0;
  std::unique_ptr<THttpChunkedDecoder> m_chunks;
  std::unique_ptr<THttpRequestBody> m_body;
  bool m_handedBack = false;  // the answer came from a request thread (counted by the host)

  THttpOutput m_output;
  State m_afterSend = State::Head;
};

}  // namespace quorvan::core
