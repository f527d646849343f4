// Seat monitoring load, run by hand (never by CTest):
//
//   build/bench/monitoring_load [--seats 1000] [--seconds 120]
//
// The real QuorvanServer, configured by the stand-in web service with the hardware and
// temperature switches on, and N simulated seats on 127.1.x.y: each shakes hands and sends its
// hardware report at start, then a status report every 20 s (spread evenly). Prints the core's
// CPU share and resident memory idle, during the start burst and over the steady window.
#include "common/CipherEnvelope.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "platform/Processes.h"
#include "standins/webservice/StandInWebService.h"
#include "support/ChildProgram.h"
#include "support/CoreServicePorts.h"
#include "support/TempDir.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quorvan;
using Clock = std::chrono::steady_clock;

// Sums a process's user and system time from /proc/<pid>/stat, in seconds. Parsing starts two
// characters past the last ')', because the command name in parentheses may itself hold spaces or
// parentheses; that lands on the state, field 3, so utime and stime are fields 14 and 15, in clock
// ticks, divided by the ticks per second.
double cpuSeconds(qint64 pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Reads one memory line of /proc/<pid>/status in KiB: it skips the key and its colon, and atol
// skips the spaces, so "VmRSS:   52340 kB" gives 52340; -1 when no line starts with the key.
long memoryKib(qint64 pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key) + 1);
  return -1;
}

// One simulated seat: its own UDP socket bound to its own loopback address, so that the core sees
// every seat come from a different source.
struct Seat {
  int fd = -1;
  std::string name;
  std::string address;
};

void send(const Seat& seat, int port, const std::string& packet) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(seat.fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Builds a status report whose figures change with the running count n; for n = 35: time
// 1700000035, cpu_t 45, gpu_t 65, ram_f 2035, cpu_p 35.
std::string statusPacket(const Seat& seat, int n) {
  common::TTwoPieceTextRec rec;
  rec.text = R"({"pcname":")" + seat.name + R"(","time":)" + std::to_string(1700000000 + n) +
             R"(,"cpu_t":)" + std::to_string(40 + n % 30) + R"(,"mainboard_t":35,"gpu_t":)" +
             std::to_string(50 + n % 20) + R"(,"ram_f":)" + std::to_string(2000 + n % 500) + R"(,"cpu_p":)" +
             std::to_string(n % 100) + "}";
  return common::TPacketBuilder::MakeRec(common::MSG_CLT_PC_STATUS, rec);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int seatCount = 1000;
  int seconds = 120;
  // Arguments are read in flag-and-value pairs; unknown flags are skipped, and a flag left without
  // a value at the end is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seats") == 0) seatCount = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
  }

  test::StandInWebService service;
  if (!service.start()) return std::fprintf(stderr, "stand-in web service did not start\n"), 1;
  // The web service's configuration answer sets OPEN_START to 2 under HW and TEMPERATURE, the
  // hardware and temperature switches the header says are on, so that the core handles the seats'
  // hardware and temperature reports.
  service.setAnswer("getConfig",
                    R"({"status":1,"data":{"SPEECH":{"CLIENT_SHOW_MODEL":"[]","BROADCAST":{"CALL_TYPETEXT_LIST":{}},)"
                    R"("TIMING":{"TIMING_MUSIC_LIST":[]}},"SYSTEM":{"CLIENT_MODAL":1},"BQ":{"OPEN_START":0},)"
                    R"("HW":{"OPEN_START":2},"TEMPERATURE":{"OPEN_START":2}}})");
  test::TempDir dir;
  test::CoreServicePorts ports;
  ports.writeIni(dir.path(), {{"Settings", "GetBaseUrl_Addr", service.lookupUrl()},
                              {"Settings", "BaseUrl", service.apiUrl()},
                              {"Settings", "UserName", "cafe1"},
                              {"Settings", "UserPwd", common::EncodeParams("pw")}});
  test::ChildProgram core("QuorvanServer");
  // The HTTP port listening is taken as the sign that the core has started.
  if (!core.start({"--home", dir.str()}) || !test::waitForTcpListen(static_cast<std::uint16_t>(ports.http)))
    return std::fprintf(stderr, "core did not start\n"), 1;
  // Waits up to 300 x 100 ms = 30 s for the core to write Config.fg, and carries on even if it
  // never appears.
  for (int i = 0; i < 300 && !std::filesystem::exists(dir / "Config.fg"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The pid is looked up by executable path, and exactly one match is required, so that the CPU
  // and memory readings belong to this bench's core alone.
  const auto running = platform::ProcessesOfExecutable(test::ChildProgram::BinaryPath("QuorvanServer"));
  if (running.size() != 1) return std::fprintf(stderr, "run one bench at a time: %zu cores running\n", running.size()), 1;
  const qint64 pid = running.front();

  // Runs `during`, then waits out the rest of the window in 50 ms steps; its CPU share is the
  // growth of CPU seconds over wall seconds, so 3 s of CPU in a 20 s window prints 15 %. VmHWM is
  // the peak since the core started, not the peak within this window.
  auto measure = [&](const char* what, int forSeconds, const std::function<void()>& during) {
    const double cpu0 = cpuSeconds(pid);
    const auto t0 = Clock::now();
    during();
    while (Clock::now() - t0 < std::chrono::seconds(forSeconds)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%-34s CPU %6.2f %% of one core, RSS %6.1f MB (peak %6.1f MB)\n", what,
                100.0 * (cpuSeconds(pid) - cpu0) / wall, memoryKib(pid, "VmRSS") / 1024.0,
                memoryKib(pid, "VmHWM") / 1024.0);
    std::fflush(stdout);
  };

  // An empty window with no seats gives the baseline for the two windows that follow.
  measure("idle, no seat (20 s)", 20, [] {});

  std::vector<Seat> seats(static_cast<std::size_t>(seatCount));
  for (int i = 0; i < seatCount; ++i) {
    Seat& s = seats[static_cast<std::size_t>(i)];
    s.name = "PC" + std::to_string(1000 + i);
    s.address = "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    s.fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    inet_pton(AF_INET, s.address.c_str(), &own.sin_addr);
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0)
      return std::fprintf(stderr, "cannot bind %s\n", s.address.c_str()), 1;
  }

  // Each seat sends its first handshake and then its hardware report; a 20 ms pause after every 50
  // seats spreads 1000 seats over at least 0.4 s.
  measure("start burst: handshake + hardware", 20, [&] {
    for (int i = 0; i < seatCount; ++i) {
      const Seat& s = seats[static_cast<std::size_t>(i)];
      common::THandshakeRec hello;
      hello.text = s.name;
      send(s, ports.serverUdp, common::TPacketBuilder::MakeRec(common::MSG_CLT_HANDSHAKE, hello, common::kHandshakeFirst));
      common::THardwareInfoRec hw;
      hw.text = R"({"pcname":")" + s.name + R"(","cpu":"c)" + std::to_string(i % 7) +
                R"(","cpu_name":"Intel(R) Core(TM) i5-12400F","mainboard":"m1","mainboard_name":"B660M","ram":"16G",)"
                R"("ram_name":"DDR4 3200","gpu":"g1","gpu_name":"RTX 3060","display":"d","display_name":"27 inch",)"
                R"("harddisk":"h","harddisk_name":"NVMe 512G","network":"n","network_name":"RTL8125","camera":"",)"
                R"("camera_name":""})";
      send(s, ports.serverUdp, common::TPacketBuilder::MakeRec(common::MSG_CLT_HARDWARE_INFO, hw));
      if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  // Every 20 s each seat reports once: one seat every 20,000 / N ms.
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::thread reporter([&] {
    // One report every 20,000,000 / N microseconds, cycling through the seats by n % N: with 1000
    // seats that is every 20 ms, and each seat reports once in 20 s.
    const auto period = std::chrono::microseconds(20000000LL / seatCount);
    auto next = Clock::now();
    for (int n = 0; !stop; ++n) {
      send(seats[static_cast<std::size_t>(n % seatCount)], ports.serverUdp,
           statusPacket(seats[static_cast<std::size_t>(n % seatCount)], n));
      ++sent;
      // Sleeping until an accumulated deadline, rather than for a fixed time, keeps the time spent
      // sending from stretching the period; a late send is made up by the next one.
      next += period;
      std::this_thread::sleep_until(next);
    }
  });
  measure("steady: status every 20 s per seat", seconds, [] {});
  // The reporter is stopped and joined before `sent` is read, so the printed count is final.
  stop = true;
  reporter.join();
  std::printf("status reports sent: %ld; web uploads of hardware: %zu, of temperatures: %zu\n", sent.load(),
              service.count("addHardWareData"), service.count("addTemperature"));
  for (auto& s : seats) ::close(s.fd);
  core.terminate();
  return 0;
}
