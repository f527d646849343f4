// A datagram flood at full speed, for the flood benches (bench/seat_handshake_flood.py), run by
// hand (never by CTest):
//
//   build/bin/udp_flood --port N [--from 127.0.0.2,127.0.0.3] [--threads 4] [--seconds 10]
//                       [--rate R] [--hex PAYLOAD]
//
// Sends the payload (by default a seat's first handshake) to 127.0.0.1:N from each --from
// address with --threads threads in all (spread over the addresses), each thread sendmmsg'ing 64
// datagrams a call, for --seconds; at full speed, or at most --rate datagrams a second in all.
// Prints one line: "sent D datagrams in S s: R a second".
// Loopback only (the target is always 127.0.0.1); bounded in time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kPerCall = 64;
constexpr std::uint32_t kHandshakeCode = 0x20210;
constexpr std::int32_t kHandshakeFirst = 1;
constexpr std::size_t kComputerNameBytes = 31;

std::string handshake() {
  std::string packet(8 + kComputerNameBytes, '\0');
  std::memcpy(packet.data(), &kHandshakeCode, 4);
  std::memcpy(packet.data() + 4, &kHandshakeFirst, 4);
  // The computer name as a ShortString[30]: its length, then the text.
  const char name[] = "FLOOD";
  packet[8] = static_cast<char>(sizeof name - 1);
  std::memcpy(packet.data() + 9, name, sizeof name - 1);
  return packet;
}

std::string fromHex(const char* hex) {
  std::string bytes;
  for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2) bytes.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return bytes;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int threads = 4;
  double seconds = 10;
  double rate = 0;
  std::string from = "127.0.0.2";
  std::string payload = handshake();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--threads") == 0) threads = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--rate") == 0) rate = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--from") == 0) from = argv[i + 1];
    if (std::strcmp(argv[i], "--hex") == 0) payload = fromHex(argv[i + 1]);
  }
  const std::vector<std::string> sources = split(from);
  if (port <= 0 || threads <= 0 || seconds <= 0 || sources.empty())
    return std::fprintf(stderr, "usage: udp_flood --port N [--from A,B] [--threads T] [--seconds S] [--rate R] [--hex P]\n"), 2;

  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  std::atomic<long long> sent{0};
  std::atomic<bool> failed{false};
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in own{};
      own.sin_family = AF_INET;
      if (fd < 0 || ::inet_pton(AF_INET, sources[static_cast<std::size_t>(t) % sources.size()].c_str(), &own.sin_addr) != 1 ||
          ::bind(fd, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0) {
        failed = true;
        if (fd >= 0) ::close(fd);
        return;
      }
      iovec piece{const_cast<char*>(payload.data()), payload.size()};
      mmsghdr messages[kPerCall]{};
      for (auto& m : messages) {
        m.msg_hdr.msg_name = &target;
        m.msg_hdr.msg_namelen = sizeof target;
        m.msg_hdr.msg_iov = &piece;
        m.msg_hdr.msg_iovlen = 1;
      }
      long long mine = 0;
      const double perThread = rate / threads;
      for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
        if (perThread > 0) {
          // Paced: never ahead of the rate's schedule.
          const auto due = start + std::chrono::duration<double>(static_cast<double>(mine) / perThread);
          if (due > now) std::this_thread::sleep_until(due);
        }
        const int n = ::sendmmsg(fd, messages, kPerCall, 0);
        if (n > 0) mine += n;
      }
      sent += mine;
      ::close(fd);
    });
  }
  for (auto& w : workers) w.join();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failed) std::fprintf(stderr, "a source address could not be bound\n");
  std::printf("sent %lld datagrams in %.1f s: %.0f a second\n", sent.load(), took, static_cast<double>(sent.load()) / took);
  return failed ? 1 : 0;
}
