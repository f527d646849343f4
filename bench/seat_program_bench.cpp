// The real seat client QuorvanClt with its pages loaded, against the real core and the stand-in
// web service (the rig of the seat program tests), run by hand:
//   build/bin/seat_program_bench [orders] [--xvfb]   (the seat on Qt's offscreen platform, or on
//   an Xvfb display of its own; QUORVAN_BIN_DIR defaults to the bench's own folder)
// Reports:
// - over the given number of orders: the time from an order command in the goods page to the
//   core's push of it to the console, and to the program's clearBuyCar() call in the page (after
//   the result notice the program shows for 1.5 s), and the core's answer time from the seat's log;
// - the resident memory of QuorvanClt and of its WebEngine children with the goods page in
//   Web_Client and the music page in Web_Music (Web_Register is built, empty: nothing in the
//   program opens it yet).

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "support/HttpTestClient.h"
#include "SeatProgramRig.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quorvan;

// Each answer makes the page order again, naming the milliseconds its last order took, until
// the count is reached.
std::string goodsPage(int orders) {
  return R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
var sentAt = 0, done = 0, total = )" +
         std::to_string(orders) + R"(;
function order(name) {
  sentAt = Date.now();
  name = "bench_" + name + "_at_" + sentAt;
  location.href = "zelt://goodsorder/" + JSON.stringify({list: [{goodsId: "7", goods_num: "1",
    goods_name: encodeURIComponent(name), unit: encodeURIComponent("瓶"), goods_minor_total: "3"}],
    prepay: "3", price_all: "3", back: "0"});
}
function serverWrite(list, base) { if (done == 0 && sentAt == 0) order("start"); }
function clearBuyCar() { if (++done <= total) order("ms_" + (Date.now() - sentAt)); }
window.onload = function () { location.href = "zelt://goodsloadover/"; };
</script></head><body>goods</body></html>)";
}

constexpr char kMusicPage[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
var asked = false;
function hotmusic(data) {}
function playList(list) {
  if (asked) return;
  asked = true;
  location.href = "zelt://callmusic/" + JSON.stringify({name: "bench_song", singer: "bench", url: "http://127.0.0.1:1/b.mp3", time: "200"});
}
window.onload = function () { location.href = "zelt://localmusicloadover/"; };
</script></head><body>music</body></html>)";

void reportMemory(const std::vector<test::SeatProcess>& tree) {
  long rss = 0, pss = 0;
  for (const auto& p : tree) {
    std::printf("  %-22s pid %-7d RSS %7.1f MB  PSS %7.1f MB\n", p.name.c_str(), p.pid, p.rssKiB / 1024.0, p.pssKiB / 1024.0);
    rss += p.rssKiB;
    pss += p.pssKiB;
  }
  std::printf("  %-22s %zu processes  RSS %7.1f MB  PSS %7.1f MB\n", "seat client in all", tree.size(), rss / 1024.0,
              pss / 1024.0);
}

void reportTimes(const char* what, std::vector<int> ms) {
  if (ms.empty()) {
    std::printf("%s: no figures\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-44s n=%zu min %d ms  median %d ms  max %d ms\n", what, ms.size(), ms.front(), ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int orders = 10;
  bool xvfb = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--xvfb") {
      xvfb = true;
    } else {
      orders = std::max(1, std::atoi(argv[i]));
    }
  }
  if (!qEnvironmentVariableIsSet("QUORVAN_BIN_DIR"))
    qputenv("QUORVAN_BIN_DIR", QCoreApplication::applicationDirPath().toUtf8());

  test::SeatProgramOptions options = test::SeatProgramOptions::StartingAt("商品点购");
  options.xvfb = xvfb;
  test::SeatProgramRig rig(options);
  if (!rig.startServices()) {
    std::fprintf(stderr, "%s\n", rig.diagnostics().c_str());
    return 1;
  }
  rig.writeCorePage("goods.html", goodsPage(orders));
  rig.writeCorePage("localmusic.html", kMusicPage);
  if (!rig.startSeat()) {
    std::fprintf(stderr, "%s\n", rig.diagnostics().c_str());
    return 1;
  }
  // Each order as the console gets it, stamped on arrival (the page stamps its sending with the
  // same clock).
  std::vector<int> page, pushed;
  std::size_t seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(orders * 5000 + 30000);
  while (seen < static_cast<std::size_t>(orders) + 1 && std::chrono::steady_clock::now() < deadline) {
    const auto packets = rig.console().received().packetsOf(common::MSG_CON_CALL_NEW);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    for (; seen < packets.size(); ++seen) {
      common::TCallInfoRec rec;
      if (!common::TPacketBuilder::ReadRec(packets[seen].bytes, rec)) continue;
      std::smatch m;
      static const std::regex name("^bench_(start|ms_([0-9]+))_at_([0-9]+)");
      if (!std::regex_search(rec.callText, m, name)) continue;
      if (m[2].matched) page.push_back(std::stoi(m[2]));
      pushed.push_back(static_cast<int>(now - std::stoll(m[3])));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (seen < static_cast<std::size_t>(orders) + 1) {
    std::fprintf(stderr, "the orders did not all arrive\n%s\n", rig.diagnostics().c_str());
    return 1;
  }
  std::vector<int> core;
  const std::regex answered("goods order answered 0 by the core after ([0-9]+) ms");
  for (const auto& line : test::readLogLines(rig.seatDir().path())) {
    std::smatch m;
    if (std::regex_search(line, m, answered)) core.push_back(std::stoi(m[1]));
  }
  reportTimes("order in the page -> pushed to the console", pushed);
  reportTimes("order in the page -> clearBuyCar() in the page", page);
  reportTimes("core's answer to the order (seat's HTTP call)", core);

  if (!rig.askForPage("音乐点播") || !test::waitFor([&] {
        return test::rawRequest(rig.ports().http, "/Client/GetMusicList").body.find("bench_song") != std::string::npos;
      })) {
    std::fprintf(stderr, "the music page did not load\n%s\n", rig.diagnostics().c_str());
    return 1;
  }
  test::serveEventsFor(2000);
  std::printf("memory with the goods page and the music page loaded:\n");
  reportMemory(rig.seatProcesses());
  rig.stop();
  return 0;
}
