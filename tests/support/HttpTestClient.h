#pragma once

#include <map>
#include <string>

namespace quorvan::test {

// One HTTP response as read off the socket.
struct RawReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& lowerName) const {
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Blocking HTTP for tests, over plain sockets so that the request target goes out exactly as
// given (no client library re-encodes it) and the request can come from a chosen loopback
// address (a seat on 127.0.0.2 ...). Every read has a timeout; failures throw
// std::runtime_error, which a test reports as a failure. The timeout is the generous wait of a
// loaded machine (kChildWaitMs): a busy core can take seconds to answer.
constexpr int kHttpClientTimeoutSec = 20;

// A TCP connection to 127.0.0.1:port, from sourceAddress when given.
int connectTo(int port, const char* sourceAddress = nullptr);
// Reads one response (Content-Length or up to the close); head: no body follows.
RawReply readReply(int fd, bool head);
// One request on its own connection ("Connection: close"); body is sent for POST.
RawReply rawRequest(int port, const std::string& target, const std::string& method = "GET",
                    const char* sourceAddress = nullptr, const std::string& body = std::string());

}  // namespace quorvan::test
