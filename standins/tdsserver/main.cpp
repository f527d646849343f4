// Stand-in for a SQL Server as the billing interface reaches it through FreeTDS: it takes every
// log-in, answers every statement with an empty result, and holds a statement that names one of
// the held tables (as a table another session locked would) until the client cancels it or
// drops the connection.
//
//   tds-server [--hold TABLE]...
//
// It listens on a free port of 127.0.0.1 and writes "port N" on stdout; then one line per held
// statement ("held"), per cancel ("cancelled") and per connection that ends with its statement
// held ("dropped"). SIGTERM, SIGINT or the end of stdin end it
// (exit code 0). Exit codes: 1 no listener, 2 bad arguments.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// TDS packet types.
constexpr std::uint8_t kSqlBatch = 0x01;
constexpr std::uint8_t kRpc = 0x03;
constexpr std::uint8_t kReply = 0x04;
constexpr std::uint8_t kAttention = 0x06;
constexpr std::uint8_t kLogin7 = 0x10;
constexpr std::uint8_t kPreLogin = 0x12;
constexpr std::uint8_t kEndOfMessage = 0x01;
constexpr std::size_t kHeaderSize = 8;
// DONE's status bits.
constexpr std::uint16_t kDoneFinal = 0x0000;
constexpr std::uint16_t kDoneAttention = 0x0020;

volatile sig_atomic_t g_stop = 0;
int g_wake[2] = {-1, -1};  // the handler writes a byte: poll wakes

extern "C" void onStop(int) {
  g_stop = 1;
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = ::write(g_wake[1], &byte, 1);
}

void put16le(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void putUcs2(std::string& out, const std::string& ascii) {
  for (const char c : ascii) {
    out += c;
    out += '\0';
  }
}

std::string packet(std::uint8_t type, const std::string& body) {
  const std::size_t length = kHeaderSize + body.size();
  std::string out;
  out += static_cast<char>(type);
  out += static_cast<char>(kEndOfMessage);
  out += static_cast<char>((length >> 8) & 0xFF);
  out += static_cast<char>(length & 0xFF);
  out += std::string("\0\0\1\0", 4);  // server process id 0, packet 1, window 0
  return out + body;
}

std::string done(std::uint16_t status) {
  std::string out("\xFD", 1);
  put16le(out, status);
  put16le(out, 0);               // current command
  out += std::string(8, '\0');  // row count
  return out;
}

// The answer to the client's pre-log-in: version 15.0, no encryption.
std::string preLoginAnswer() {
  const std::vector<std::pair<std::uint8_t, std::string>> options = {
      {0x00, std::string("\x0F\x00\x07\xD0\x00\x00", 6)},  // version
      {0x01, std::string("\x02", 1)},                      // encryption: not supported
      {0x03, std::string(4, '\0')},                        // thread id
      {0x04, std::string(1, '\0')}};                       // no MARS
  std::string head;
  std::string data;
  const std::size_t offset = options.size() * 5 + 1;
  for (const auto& [token, value] : options) {
    head += static_cast<char>(token);
    const std::size_t at = offset + data.size();
    head += static_cast<char>(at >> 8);
    head += static_cast<char>(at & 0xFF);
    head += static_cast<char>(value.size() >> 8);
    head += static_cast<char>(value.size() & 0xFF);
    data += value;
  }
  return head + '\xFF' + data;
}

std::string environmentChange(std::uint8_t kind, const std::string& value) {
  std::string body;
  body += static_cast<char>(kind);
  for (int i = 0; i < 2; ++i) {  // new value, old value
    body += static_cast<char>(value.size());
    putUcs2(body, value);
  }
  std::string out("\xE3", 1);
  put16le(out, static_cast<std::uint16_t>(body.size()));
  return out + body;
}

// The log-in's answer: database, the log-in acknowledged for TDS 7.4, packet size, done.
std::string loginAnswer() {
  const std::string program = "Microsoft SQL Server";
  std::string ack;
  ack += '\x01';                          // SQL interface
  ack += std::string("\x74\x00\x00\x04", 4);  // TDS 7.4
  ack += static_cast<char>(program.size());
  putUcs2(ack, program);
  ack += std::string("\x0F\x00\x07\xD0", 4);
  std::string token("\xAD", 1);
  put16le(token, static_cast<std::uint16_t>(ack.size()));
  return environmentChange(1, "local") + token + ack + environmentChange(4, "4096") + done(kDoneFinal);
}

// A message's bytes without their zeros, in lower case: the ASCII of its UCS-2 texts (which may
// start at any offset) comes out whole, enough to find a table's name in it.
std::string lowerAscii(const std::string& bytes) {
  std::string out;
  for (const char c : bytes)
    if (c != '\0') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The answers are a few dozen bytes: a blocking socket takes each whole in one send.
bool sendAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

struct Connection {
  int fd = -1;
  std::string buffer;   // bytes not yet cut into packets
  std::string message;  // the bodies of the message's packets so far
  bool holding = false;  // a statement of it is held
};

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// Answers one whole message; false when the connection is to be closed.
bool answer(Connection& c, std::uint8_t type, const std::string& body, const std::vector<std::string>& held) {
  const int fd = c.fd;
  switch (type) {
    case kPreLogin: return sendAll(fd, packet(kReply, preLoginAnswer()));
    case kLogin7: return sendAll(fd, packet(kReply, loginAnswer()));
    case kAttention:
      c.holding = false;
      say("cancelled");
      return sendAll(fd, packet(kReply, done(kDoneAttention)));
    case kSqlBatch:
    case kRpc: {
      const std::string text = lowerAscii(body);
      for (const std::string& table : held) {
        if (text.find(table) != std::string::npos) {
          c.holding = true;
          say("held");
          return true;
        }
      }
      return sendAll(fd, packet(kReply, done(kDoneFinal)));
    }
    default: return false;
  }
}

// Cuts the packets out of what arrived; false when the connection is to be closed.
bool serve(Connection& c, const std::vector<std::string>& held) {
  char chunk[8192];
  const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
  if (n <= 0) {
    if (c.holding) say("dropped");
    return false;
  }
  c.buffer.append(chunk, static_cast<std::size_t>(n));
  while (c.buffer.size() >= kHeaderSize) {
    const auto type = static_cast<std::uint8_t>(c.buffer[0]);
    const auto status = static_cast<std::uint8_t>(c.buffer[1]);
    const std::size_t length =
        (static_cast<std::size_t>(static_cast<unsigned char>(c.buffer[2])) << 8) | static_cast<unsigned char>(c.buffer[3]);
    if (length < kHeaderSize) return false;
    if (c.buffer.size() < length) break;
    c.message.append(c.buffer, kHeaderSize, length - kHeaderSize);
    c.buffer.erase(0, length);
    if (status & kEndOfMessage) {
      const std::string body = std::move(c.message);
      c.message.clear();
      if (!answer(c, type, body, held)) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> held;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc) {
      std::string table = argv[++i];
      std::transform(table.begin(), table.end(), table.begin(), [](unsigned char c) { return std::tolower(c); });
      held.push_back(table);
    } else {
      std::fprintf(stderr, "usage: tds-server [--hold TABLE]...\n");
      return 2;
    }
  }
  if (::pipe(g_wake) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = onStop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "tds-server: cannot listen: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("port %d\n", ntohs(address.sin_port));
  std::fflush(stdout);

  std::vector<Connection> connections;
  while (!g_stop) {
    std::vector<pollfd> watched = {{g_wake[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}, {listener, POLLIN, 0}};
    for (const Connection& c : connections) watched.push_back({c.fd, POLLIN, 0});
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[0].revents != 0) break;
    if (watched[1].revents != 0) {
      char ignored[256];
      if (::read(STDIN_FILENO, ignored, sizeof ignored) <= 0) break;
    }
    if (watched[2].revents & POLLIN) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) connections.push_back({fd, {}, {}, false});
    }
    for (std::size_t i = 3; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      auto c = std::find_if(connections.begin(), connections.end(), [&](const Connection& x) { return x.fd == watched[i].fd; });
      if (c != connections.end() && !serve(*c, held)) {
        ::close(c->fd);
        connections.erase(c);
      }
    }
  }
  for (const Connection& c : connections) ::close(c.fd);
  ::close(listener);
  return 0;
}
