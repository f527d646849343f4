// Load check of the configuration fetch while seats poll, run by hand:
//   web_config_load [clients] [seconds-per-phase] [themes]
// Starts the real QuorvanServer and the real standin-webservice (both from this program's
// folder) on free ports of 127.0.0.1 with temporary folders. The stand-in answers getConfig with
// a large configuration (themes x about 100 bytes of JSON). Clients poll the seats' start-up
// command over keep-alive connections. Phase 1 measures the polls with the configuration
// unchanged; in phase 2 the config_time stamp changes every 10 s and getConfig alternates
// between two large documents, so every poll cycle of the core fetches, parses, applies and
// writes one. Prints p50, p99 and the largest latency of each phase.

#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Creates the parent folders first so a write into the fresh temporary tree cannot fail for a
// missing folder; the stream truncates, so each call replaces the whole file.
void writeFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Asks the kernel for an unused loopback port by binding to port 0 and reading back the port it
// picked; returns -1 when bind or getsockname fails, and closes the socket in both cases.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// argv[0] is the program path and args follow; args is taken by value because argv points into its
// strings and into name, which must stay alive until posix_spawn returns. The child gets this
// process's environment; -1 means the spawn failed.
pid_t spawn(const fs::path& program, std::vector<std::string> args) {
  std::vector<char*> argv;
  std::string name = program.string();
  argv.push_back(name.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, name.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Builds a getConfig answer whose music list has themes entries; variant only changes
// CLIENT_URL_ADDR, so the two documents differ in content at nearly the same size. For themes = 2
// the list holds theme_0.mp3 and theme_1.mp3, and bg_music_id cycles through bg0 to bg49.
std::string bigConfig(int themes, int variant) {
  std::string list = "[";
  for (int i = 0; i < themes; ++i) {
    if (i) list += ",";
    list += R"({"bg_music_id":"bg)" + std::to_string(i % 50) + R"(","url":"theme_)" + std::to_string(i) +
            R"(.mp3","voice_id":"","edit_flag":0,"title":"广播主题)" + std::to_string(i) + R"("})";
  }
  list += "]";
  return R"({"status":1,"data":{"SPEECH":{"CLIENT_URL_ADDR":"http://bench/)" + std::to_string(variant) +
         R"(","CENTER_SERVER_DIR":"http://c/","CLOUND_SERVER_DIR":"http://k/","BROADCAST":{"CALL_TYPETEXT_LIST":{}},)"
         R"("BOYIN":{"BOYIN_MUSIC_LIST":)" + list + R"(}},"SYSTEM":{"CLIENT_SKIN":1}}})";
}

// Latencies of one phase in milliseconds; clients keep their own lists and append here only after
// the run, so the lock is never taken while measuring.
struct Phase {
  std::mutex lock;  // guards samples; client threads append
  std::vector<double> samples;
};

// Sorts in place and picks each quantile at index floor(q × count), clamped to the last. With 200
// samples p50 is s[100] and p99 is s[198]; with one sample every figure is that sample.
void report(const char* name, Phase& phase) {
  auto& s = phase.samples;
  if (s.empty()) {
    std::printf("%s: no samples\n", name);
    return;
  }
  std::sort(s.begin(), s.end());
  const auto at = [&](double q) { return s[std::min(s.size() - 1, static_cast<std::size_t>(q * s.size()))]; };
  std::printf("%s: %zu polls, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", name, s.size(), at(0.50), at(0.99), s.back());
}

}  // namespace

int main(int argc, char** argv) {
  // atoi turns a non-number into 0, so a bad argument gives zero clients, seconds or themes rather
  // than the default.
  const int clients = argc > 1 ? std::atoi(argv[1]) : 500;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
  const int themes = argc > 3 ? std::atoi(argv[3]) : 3000;
  // Raises the open-file limit to the hard limit, since every client holds its own keep-alive
  // socket; if the call fails the run goes on with the current limit.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  // Both servers are looked up in the folder of this program's own binary.
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  char folder[] = "/tmp/web_config_load.XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const fs::path root = fs::path(folder) / "web";
  const fs::path home = fs::path(folder) / "core";
  const int webPort = freePort();
  const int httpPort = freePort();
  std::string ini = "[Settings]\r\nLocalIp=127.0.0.1\r\nUserName=bench\r\n";
  ini += "GetBaseUrl_Addr=http://127.0.0.1:" + std::to_string(webPort) + "/getServerUrl.php\r\n";
  ini += "BaseUrl=http://127.0.0.1:" + std::to_string(webPort) + "/index.php?\r\n";
  ini += "ServerHttpPort=" + std::to_string(httpPort) + "\r\n";
  for (const char* key : {"ServerPort_Console", "VoicePort", "BillingPort", "ServerUdpPort", "ClientUdpPort", "ControlUdpPort"})
    ini += std::string(key) + "=" + std::to_string(freePort()) + "\r\n";
  writeFile(home / "VexoServer.Ini", ini);
  const std::string configA = bigConfig(themes, 1);
  const std::string configB = bigConfig(themes, 2);
  writeFile(root / "getConfig.json", configA);
  std::printf("configuration document %zu bytes, %d clients, %d s per phase\n", configA.size(), clients, seconds);

  const pid_t web = spawn(bin / "standin-webservice", {"--root", root.string(), "--port", std::to_string(webPort)});
  const pid_t core = spawn(bin / "QuorvanServer", {"--home", home.string(), "--foreground"});
  if (web < 0 || core < 0) return 1;
  // Waits up to 30 s for the core to write Config.fg, taken as proof that it fetched and stored
  // its configuration before any measuring starts.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!fs::exists(home / "Config.fg") && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!fs::exists(home / "Config.fg")) {
    std::printf("the core did not fetch its configuration\n");
    kill(core, SIGTERM);
    kill(web, SIGTERM);
    return 1;
  }

  Phase quiet, busy;
  // Each client reads current before sending, so a poll that straddles the switch to the busy
  // phase counts in the phase it began in.
  std::atomic<Phase*> current{&quiet};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    // Each thread owns its client and connection; c makes every seat path distinct, e.g. client 7
    // polls /Client/RunStart/PC7/0.
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", httpPort);
      client.set_keep_alive(true);
      client.set_read_timeout(10, 0);
      const std::string path = "/Client/RunStart/PC" + std::to_string(c) + "/0";
      std::vector<std::pair<Phase*, double>> local;
      while (!stop) {
        Phase* phase = current.load();
        const auto start = Clock::now();
        const auto res = client.Get(path.c_str());
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // Only answers with status 200 count; failed or timed-out polls (10 s read timeout) are
        // dropped, and the 100 ms pause caps a client at about 10 polls a second.
        if (res && res->status == 200) local.emplace_back(phase, ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      // Merging happens only after stop, each sample under its own phase's lock.
      for (const auto& [phase, ms] : local) {
        std::lock_guard lock(phase->lock);
        phase->samples.push_back(ms);
      }
    });
  }
  // Phase 1 only waits while the clients measure.
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  current = &busy;
  const auto phaseEnd = Clock::now() + std::chrono::seconds(seconds);
  // Each pass writes a config_time one larger than the last and swaps the document: the first pass
  // (fetches 0) writes configB, the next configA, so the content always differs from the previous
  // fetch. With 30 s per phase the loop runs at about 0, 10 and 20 s.
  int stamp = 1800000000;
  int fetches = 0;
  while (Clock::now() < phaseEnd) {
    writeFile(root / "getConfig.json", (fetches % 2) ? configA : configB);
    writeFile(root / "getConfigTime.json", R"({"status":1,"data":{"config_time":)" + std::to_string(++stamp) + "}}");
    ++fetches;
    std::this_thread::sleep_for(std::chrono::seconds(10));
  }
  // Clients finish their poll in progress first, so the busy phase can run up to one read timeout
  // past its end.
  stop = true;
  for (auto& t : threads) t.join();
  report("configuration unchanged", quiet);
  report("configuration fetched every cycle", busy);
  std::ifstream records(root / "requests.jsonl");
  std::string line;
  int configFetches = 0;
  while (std::getline(records, line)) configFetches += line.find("\"action\":\"getConfig\"") != std::string::npos;
  std::printf("getConfig requests during the run: %d\n", configFetches);
  // Both servers are stopped and reaped before the temporary folder is removed.
  kill(core, SIGTERM);
  kill(web, SIGTERM);
  waitpid(core, nullptr, 0);
  waitpid(web, nullptr, 0);
  fs::remove_all(folder);
  return 0;
}
