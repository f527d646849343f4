#pragma once

#include "coreservice/http/THttpRequestParser.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quorvan::core {

class THttpBodyStore;
class THttpShares;
struct THttpExchange;

// What the HTTP engine's connections and event loops ask of the server they serve
// (THttpServerObject): its limits and rules, the handlers, the request threads and the log.
// Called on the event threads unless a method says otherwise.
class THttpConnectionHost {
 public:
  // A request refused for its size, for the log line (never its path).
  struct Oversize {
    std::string peer;
    std::string word;         // the command word, "?" when unknown
    std::size_t bytes = 0;    // of the target, or of the head
    bool whole = true;        // false: the engine stopped reading at bytes ("more than")
    std::size_t limit = 0;
    bool head = false;        // the head's headers, not the target (431)
  };

  virtual ~THttpConnectionHost() = default;

  // A seat's connection, and one whose request needs a long-request place.
  virtual const THttpRequestParser::Limits& SeatLimits() const = 0;
  virtual const THttpRequestParser::Limits& LongLimits() const = 0;
  // Whether address holds a console link (its requests may take a long-request place).
  virtual bool IsLongRequestPeer(std::uint32_t address) const = 0;
  virtual THttpShares& LongRequestPlaces() = 0;
  virtual THttpBodyStore& Bodies() = 0;
  virtual std::uint64_t MaxBodyBytes() const = 0;

  // Splits and looks up a request read whole; true when it is answered on the event thread.
  virtual bool Route(THttpExchange& exchange) = 0;
  // Answers a request (exchange.response) and returns true; event or request thread. False on an
  // event thread when the answer has to wait (a folder being listed): the request is then
  // answered on a request thread.
  virtual bool Answer(THttpExchange& exchange) = 0;
  // Runs task on a request thread.
  virtual void HandOff(std::function<void()> task) = 0;
  // An answer made on a request thread is waiting to be sent (any thread), and is sent or
  // dropped (event thread); the stop waits for those a little.
  virtual void AnswerWaiting() = 0;
  virtual void AnswerDone() = 0;

  // A line a caller's request or connection caused: a few a second, then counted.
  virtual void LogRefusal(const std::string& line) = 0;
  virtual void LogOversize(const Oversize& oversize) = 0;
  // A connection closed (its memory may be given back later).
  virtual void ConnectionClosed() = 0;
  // The first event loop: gives free heap memory back when due; the milliseconds until the next
  // look (-1: nothing to look at).
  virtual int ReleaseMemoryWhenDue() = 0;
};

}  // namespace quorvan::core
