// The console's seat list under load: a scripted core on a loopback socket lists N seats, then
// changes their states at R packets per second (on line and off, billing state, address, log-in)
// for T seconds while a scripted HTTP interface answers the health poll with N rows, polled every
// P ms instead of every minute (the rows, counts and sorting are the same). Halfway the list is
// sorted by the billing column, which the re-sort timer keeps. A 5 ms timer on the main thread
// records the longest gap between its ticks: the window's longest stall.
//
//   QT_QPA_PLATFORM=offscreen build/bin/console_seat_burst [seats=500] [per-second=50] [seconds=30] [poll-ms=5000]

#include "MainThreadStallMeter.h"
#include "ScriptedCoreLink.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "console/TFrm_Console.h"
#include "console/seats/TGetPcStatusThread.h"
#include "console/seats/TSeatPage.h"
#include "platform/MainThread.h"
#include "platform/WebEngineSetup.h"

#include <httplib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace {

// Pads the number to three digits, so seat 7 is "PC-007" and seat 1234 is "PC-1234"; the health
// rows and the core's packets both name seats through this, so the two agree on every name.
std::string seatName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "PC-%03d", i);
  return name;
}

// Wraps a JSON text as the body of a packet with the given message code.
std::string json(std::uint32_t code, const std::string& body) {
  return quorvan::common::TPacketBuilder::MakeRec(code, quorvan::common::TJsonTextRec{body});
}

}  // namespace

int main(int argc, char** argv) {
  quorvan::platform::PrepareWebEngineBeforeApplication();
  QApplication app(argc, argv);
  using namespace quorvan;
  // A count of at least 1 keeps the `random() % seats` below from dividing by zero; a non-numeric
  // argument reads as 0 and becomes 1.
  const int seats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  // At least 1, since the gap between changes is 1000000 / perSecond microseconds.
  const int perSecond = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  const int seconds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 30;
  // Polls faster than once a second are raised to 1000 ms: an argument of 200 gives 1000.
  const int pollMs = argc > 4 ? std::max(1000, std::atoi(argv[4])) : 5000;

  bench::ScriptedCoreLink link;
  if (!link.listening()) return 1;

  // The health list: every seat, readings changing with each poll.
  std::atomic<int> polls{0};
  httplib::Server http;
  http.Get("/Console/GetPcStatusList", [&](const httplib::Request&, httplib::Response& res) {
    // Runs on the HTTP thread, hence the atomic counter; each poll shifts the readings, so seat
    // 0's cpu_t is 41 on poll 1 and 42 on poll 2.
    const int poll = ++polls;
    std::string info = "{\"status\":1,\"info\":[";
    for (int i = 0; i < seats; ++i) {
      if (i) info += ",";
      info += "{\"pcname\":\"" + seatName(i) + "\",\"cpu_t\":" + std::to_string(40 + (i + poll) % 50) +
              ",\"cpu_t_max\":95,\"mainboard_t\":" + std::to_string(30 + (i * 7 + poll) % 60) +
              ",\"mainboard_t_max\":90,\"gpu_t\":50,\"gpu_t_max\":85,\"fan_s\":1500,\"ram_f\":" +
              std::to_string(100 + (i * 13 + poll) % 4000) + ",\"ram_f_min\":90,\"cpu_p\":" +
              std::to_string((i * 3 + poll) % 100) + ",\"cpu_p_max\":100,\"time\":" + std::to_string(1700000000 + poll) +
              "}";
    }
    res.set_content(info + "]}", "text/plain");
  });
  const int httpPort = http.bind_to_any_port("127.0.0.1");
  // `listen_after_bind` blocks on this thread until `http.stop()` near the end.
  std::thread httpThread([&] { http.listen_after_bind(); });

  QTemporaryDir dir;
  const std::filesystem::path folder = dir.path().toStdString();
  platform::MainThread main;
  const console::TConsoleOptions options = link.PrepareConsole(folder, httpPort);
  console::TFrm_Console window(options, nullptr, main);
  window.RunLoginWindow = [](console::TFrm_Login&) { return true; };
  window.ShowNotice = [](const QString&, const QString&, int) {};
  if (!window.FormCreate()) return 1;
  window.FormShow();
  console::TSeatPage& room = *window.SeatPage();
  // Overrides the seat page's poll interval with the bench's own.
  room.Worker()->SetPollEveryMs(pollMs);
  QTreeWidget* list = room.ClientList();

  std::atomic<bool> done{false};
  std::atomic<long> sent{0};
  std::thread core([&] {
    const int fd = link.Accept();
    const auto send = [fd, &sent](const std::string& packet) {
      ++sent;
      return bench::ScriptedCoreLink::SendAll(fd, packet);
    };
    // The first packet, header only with value 1, goes ahead of every seat listing.
    bool ok = send(common::TPacketBuilder::HeaderOnly(common::MSG_CON_PC_POLL_SWITCH, 1));
    // Each seat is added with openspace "1" and every change pre-increments its stamp, so a seat's
    // first change carries "2" and each later one a larger number.
    std::vector<long long> stamps(seats, 1);
    for (int i = 0; ok && i < seats; ++i) {
      ok = send(json(common::MSG_CON_PC_ADD, "{\"openspace\":\"1\",\"pcname\":\"" + seatName(i) +
                                               "\",\"ip\":\"10.0." + std::to_string(i / 250) + "." +
                                               std::to_string(i % 250 + 1) +
                                               "\",\"mac\":\"00-16-3E-00-00-01\",\"logintime\":1700000000,"
                                               "\"onlinestatus\":1,\"protectstatus\":1}"));
    }
    // A fixed seed makes every run pick the same seats and states in the same order.
    std::mt19937 random(7);
    // At 50 per second the gap is 20000 µs, and 30 seconds make 1500 changes.
    const auto gap = std::chrono::microseconds(1000000 / perSecond);
    // Sleeping until an absolute schedule keeps send time from adding drift; when sends fall
    // behind, `sleep_until` returns at once and the loop catches up.
    auto next = std::chrono::steady_clock::now();
    const long changes = static_cast<long>(perSecond) * seconds;
    for (long n = 0; ok && n < changes; ++n) {
      const int i = static_cast<int>(random() % seats);
      const std::string stamp = std::to_string(++stamps[i]);
      const std::string head = "{\"openspace\":\"" + stamp + "\",\"pcname\":\"" + seatName(i) + "\"";
      // The four kinds of change come in turn, each taking a quarter of the packets.
      switch (n % 4) {
        case 0:
          ok = send(json(common::MSG_CON_PC_ONLINE_STATE,
                         head + ",\"logintime\":" + std::to_string(1700000000 + n) + ",\"onlinestatus\":" +
                             std::to_string(static_cast<int>(random() % 2)) + "}"));
          break;
        case 1:
          ok = send(json(common::MSG_CON_PC_PROTECT_STATE,
                         head + ",\"protectstatus\":" + std::to_string(static_cast<int>(random() % 4) - 1) + "}"));
          break;
        case 2:
          ok = send(json(common::MSG_CON_PC_ADDRESS, head + ",\"ip\":\"10.1.0." + std::to_string(n % 250 + 1) +
                                                         "\",\"mac\":\"00-16-3E-00-00-02\"}"));
          break;
        default:
          ok = send(json(common::MSG_CON_PC_LOGIN, head + ",\"ip\":\"10.2.0." + std::to_string(n % 250 + 1) +
                                                       "\",\"mac\":\"00-16-3E-00-00-03\",\"logintime\":" +
                                                       std::to_string(1700000000 + n) + ",\"onlinestatus\":1}"));
      }
      next += gap;
      std::this_thread::sleep_until(next);
    }
    // The socket stays open 2 s after the last change, longer than the main thread's 1.5 s settle,
    // so the link is still up while the counts are read.
    done = true;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ::close(fd);
  });

  bench::MainThreadStallMeter stalls;
  QElapsedTimer clock;
  clock.start();
  bool resorted = false;
  // Caps the wait at the run plus a minute; 1000LL makes the product long long.
  const qint64 limitMs = (seconds + 60) * 1000LL;
  while (!done && clock.elapsed() < limitMs) {
    app.processEvents(QEventLoop::AllEvents, 5);
    // Half the run in milliseconds (30 s gives 15000 ms); the click happens once, and the re-sort
    // timer is left to keep the order.
    if (!resorted && clock.elapsed() > seconds * 500) {
      room.Lv_ClientListColumnClick(console::TSeatPage::kBilling);
      resorted = true;
    }
  }
  // Let the last packets and the last re-sort land.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 1500) app.processEvents(QEventLoop::AllEvents, 5);
  const console::TSeatCounts counts = room.Counts();
  std::printf("seats %d, %d state changes per second for %d s (%ld packets), health poll of %d rows every %d ms "
              "(%d polls, %d rows listed): seat rows %d, total %d, on line %d; longest main-thread stall %lld ms\n",
              seats, perSecond, seconds, static_cast<long>(sent), seats, pollMs, polls.load(),
              room.StatusList()->topLevelItemCount(), list->topLevelItemCount(), counts.total, counts.online,
              static_cast<long long>(stalls.LongestMs()));
  core.join();
  // Stopping the server lets `listen_after_bind` return, so the join below can finish.
  http.stop();
  httpThread.join();
  // Exits 0 only when both the seat rows and the counted total equal the seats listed; the
  // health-list row count is reported but not checked.
  return list->topLevelItemCount() == seats && counts.total == seats ? 0 : 1;
}
