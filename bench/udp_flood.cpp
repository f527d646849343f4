// A datagram flood at full speed, for the flood benches (bench/seat_handshake_flood.py), run by
// hand (never by CTest):
//
//   build/bin/udp_flood --port N [--from 127.0.0.2,127.0.0.3] [--threads 4] [--seconds 10]
//                       [--rate R] [--hex PAYLOAD]
//
// Sends the payload (by default a seat's first handshake) to 127.0.0.1:N from each --from
// address with --threads threads in all (spread over the addresses), each sendmmsg'ing 64
// datagrams a call (test::DatagramFlood), for --seconds; at full speed, or at most --rate
// datagrams a second in all. Prints one line: "sent D datagrams in S s: R a second".
// Loopback only (the target is always 127.0.0.1); bounded in time.
#include "support/DatagramFlood.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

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

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<quorvan::test::DatagramFlood>> floods;
  for (int t = 0; t < threads; ++t) {
    floods.push_back(std::make_unique<quorvan::test::DatagramFlood>(sources[static_cast<std::size_t>(t) % sources.size()],
                                                                     port, payload, rate / threads,
                                                                     static_cast<int>(seconds) + 1));
    if (!floods.back()->started()) return std::fprintf(stderr, "a source address could not be bound\n"), 1;
  }
  std::this_thread::sleep_until(start + std::chrono::duration<double>(seconds));
  long long sent = 0;
  for (auto& flood : floods) {
    flood->Stop();
    sent += flood->sent();
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("sent %lld datagrams in %.1f s: %.0f a second\n", sent, took, static_cast<double>(sent) / took);
  return 0;
}
