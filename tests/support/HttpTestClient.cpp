/*
 * Sends hand-built HTTP requests over blocking sockets and parses the replies. connectTo opens a
 * loopback TCP connection with send and receive timeouts, optionally from a chosen source address.
 * rawRequest writes the request with sendAll, reads it back with readReply and closes the
 * descriptor on every path. readReply collects bytes up to the blank line, takes the status and
 * lower-cased headers, then reads the body by Content-Length.
 */
#include "support/HttpTestClient.h"

#include "support/RawSocket.h"

#include <cctype>
#include <stdexcept>

namespace quorvan::test {

int connectTo(int port, const char* sourceAddress) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  // With these timeouts a stalled recv returns an error, which readReply reports as "no response"
  // instead of blocking forever.
  timeval tv{kHttpClientTimeoutSec, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // Binding before connect fixes the source address; the zeroed port lets the kernel choose one.
  if (sourceAddress) {
    sockaddr_in src{};
    src.sin_family = AF_INET;
    ::inet_pton(AF_INET, sourceAddress, &src.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
      ::close(fd);
      throw std::runtime_error("bind source");
    }
  }
  const sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect");
  }
  return fd;
}

RawReply readReply(int fd, bool head) {
  std::string data;
  char buf[65536];
  std::size_t headerEnd = std::string::npos;
  // Reads until the blank line. Bytes already read past it become the start of the body.
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got <= 0) throw std::runtime_error("no response");
    data.append(buf, static_cast<std::size_t>(got));
  }
  RawReply reply;
  const std::string head_ = data.substr(0, headerEnd);
  // The status is the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404.
  reply.status = std::stoi(head_.substr(head_.find(' ') + 1, 3));
  std::size_t pos = head_.find("\r\n");
  // Each header line runs from after one CRLF to the next, and the last one to the end of the
  // head. A repeated name keeps its last value.
  while (pos != std::string::npos && pos + 2 < head_.size()) {
    const std::size_t next = head_.find("\r\n", pos + 2);
    const std::string line = head_.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    const std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    pos = next;
  }
  reply.body = data.substr(headerEnd + 4);
  // A HEAD reply's Content-Length describes a body that is never sent, so nothing more is read.
  if (head) return reply;
  const auto length = reply.headers.find("content-length");
  // Without Content-Length, want is npos and the loop reads until the server closes, as
  // "Connection: close" asks.
  const std::size_t want = length == reply.headers.end() ? std::string::npos : std::stoul(length->second);
  while (reply.body.size() < want) {
    const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    // An early close returns the short body without throwing.
    if (got <= 0) break;
    reply.body.append(buf, static_cast<std::size_t>(got));
  }
  return reply;
}

RawReply rawRequest(int port, const std::string& target, const std::string& method, const char* sourceAddress,
                    const std::string& body) {
  const int fd = connectTo(port, sourceAddress);
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  // Only POST gets content headers, although the body is appended whatever the method.
  if (method == "POST") {
    request += "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n";
  request += body;
  RawReply reply;
  try {
    // A server may answer and close before taking a refused body whole; read what it said.
    sendAll(fd, request);
    reply = readReply(fd, method == "HEAD");
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return reply;
}

}  // namespace quorvan::test
