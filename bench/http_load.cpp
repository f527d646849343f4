// Load check of the core service's HTTP interface, run by hand:
//   http_load [clients] [requests-per-client] [rounds]
// Starts the real THttpServerObject in a child process, on a free port of 127.0.0.1 with a
// temporary program folder, then runs bounded rounds of concurrent keep-alive clients; each
// client sends its requests on one connection (a command, a picture from Data/, a song from
// the music folder, an unknown word) and checks every answer. Prints requests sent, answered
// and lost per round and the server process's resident memory after each round, so growth
// across rounds shows a leak.

#include "coreservice/http/THttpCommandTable.h"
#include "coreservice/http/THttpServerObject.h"
#include "platform/Clock.h"

#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

long residentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

struct Target {
  std::string path;
  std::string body;
};

}  // namespace

int main(int argc, char** argv) {
  const int clients = argc > 1 ? std::atoi(argv[1]) : 500;
  const int perClient = argc > 2 ? std::atoi(argv[2]) : 200;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;

  // Each connection needs a descriptor on both ends of this one process.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }

  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("quorvan-http-load-" + std::to_string(::getpid()));
  const std::string picture(20000, 'P');
  const std::string song(200000, 'S');
  writeFile(home / "Data" / "goods" / "1.jpg", picture);
  writeFile(home / "Music" / "song.mp3", song);

  // The server runs in a child of its own, forked before any thread exists, so that its
  // memory is measured apart from the clients'.
  int portPipe[2];
  int stopPipe[2];
  if (::pipe(portPipe) != 0 || ::pipe(stopPipe) != 0) return 1;
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::close(portPipe[0]);
    ::close(stopPipe[1]);
    quorvan::platform::SystemClock clock;
    quorvan::core::THttpCommandTable table;
    table.SetHandler("callhelp", [](const quorvan::core::THttpCommand& cmd) { return "0," + cmd.items.at(3); });
    quorvan::core::THttpServerObject server(home, home / "Music", table, clock, nullptr);
    server.SetBindAddress("127.0.0.1");
    server.SetDefaultPort(0);
    int port = server.Start() ? server.Port() : -1;
    if (::write(portPipe[1], &port, sizeof port) != sizeof port) return 1;
    char byte;
    while (::read(stopPipe[0], &byte, 1) > 0) {
    }
    server.Stop();
    return 0;
  }
  ::close(portPipe[1]);
  ::close(stopPipe[0]);
  int port = -1;
  if (::read(portPipe[0], &port, sizeof port) != sizeof port || port <= 0) {
    std::fprintf(stderr, "server did not start\n");
    return 1;
  }
  std::printf("port %d, %d clients x %d requests, %d rounds; server RSS at start %ld kB\n", port, clients, perClient,
              rounds, residentKb(child));

  long totalLost = 0;
  for (int round = 1; round <= rounds; ++round) {
    std::atomic<long> sent{0}, answered{0}, lost{0};
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(clients));
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        client.set_connection_timeout(10);
        client.set_read_timeout(10);
        const Target targets[] = {
            {"/Client/CallHelp/" + std::to_string(c), "0," + std::to_string(c)},
            {"/client/image/goods/1.jpg", picture},
            {"/client/music/song.mp3", song},
            {"/Client/NoSuchWord/1", "-1"},
        };
        for (int i = 0; i < perClient; ++i) {
          const Target& t = targets[i % 4];
          ++sent;
          auto res = client.Get(t.path);
          if (res && res->status == 200 && res->body == t.body) ++answered;
          else ++lost;
        }
      });
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("round %d: sent %ld answered %ld lost %ld in %.2f s (%.0f req/s); server RSS %ld kB\n", round, sent.load(),
                answered.load(), lost.load(), seconds, static_cast<double>(sent.load()) / seconds, residentKb(child));
    totalLost += lost.load();
  }
  ::close(stopPipe[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::filesystem::remove_all(home);
  return totalLost == 0 ? 0 : 2;
}
