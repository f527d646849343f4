// The real seat client QuorvanClt with its pages loaded, against the real core and the stand-in
// web service (the rig of the seat program tests), run by hand:
//   build/bin/seat_program_bench [orders]      (QUORVAN_BIN_DIR defaults to the build's bin)
// Reports:
// - the time from an order command in the goods page to the core's answer shown in the page
//   (the page's own clock from zelt://goodsorder/ to the program's clearBuyCar() call), over
//   the given number of orders, and the core's own answer time from the seat's log;
// - the resident memory of QuorvanClt and of its WebEngine children with the goods page in
//   Web_Client and the music page in Web_Music (Web_Register is built, empty: nothing in the
//   program opens it yet).

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "support/HttpTestClient.h"
#include "SeatProgramRig.h"

#include <QCoreApplication>

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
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
  location.href = "zelt://goodsorder/" + JSON.stringify({list: [{goodsId: "7", goods_num: "1",
    goods_name: encodeURIComponent(name), unit: encodeURIComponent("瓶"), goods_minor_total: "3"}],
    prepay: "3", price_all: "3", back: "0"});
}
function serverWrite(list, base) { if (done == 0 && sentAt == 0) order("bench_start"); }
function clearBuyCar() { if (++done <= total) order("bench_ms_" + (Date.now() - sentAt)); }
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

struct Proc {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;
  long rssKiB = 0;
};

std::vector<Proc> processes() {
  std::vector<Proc> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    Proc p;
    p.pid = std::atoi(id.c_str());
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) p.name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("PPid:", 0) == 0) p.parent = std::atoi(line.c_str() + 5);
      if (line.rfind("VmRSS:", 0) == 0) p.rssKiB = std::atol(line.c_str() + 6);
    }
    out.push_back(p);
  }
  return out;
}

// The QuorvanClt whose command line names the seat folder.
pid_t seatPid(const std::string& seatDir) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(in)), {});
    if (cmd.find("QuorvanClt") != std::string::npos && cmd.find(seatDir) != std::string::npos)
      return std::atoi(entry.path().filename().c_str());
  }
  return 0;
}

void reportMemory(pid_t seat) {
  const auto all = processes();
  std::vector<pid_t> tree{seat};
  long total = 0;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& p : all) {
      if (p.pid == tree[i]) {
        std::printf("  %-22s pid %-7d RSS %7.1f MB\n", p.name.c_str(), p.pid, p.rssKiB / 1024.0);
        total += p.rssKiB;
      }
      if (p.parent == tree[i]) tree.push_back(p.pid);
    }
  }
  std::printf("  %-22s %zu processes  RSS %7.1f MB\n", "seat client in all", tree.size(), total / 1024.0);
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
  const int orders = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  if (!qEnvironmentVariableIsSet("QUORVAN_BIN_DIR"))
    qputenv("QUORVAN_BIN_DIR", QCoreApplication::applicationDirPath().toUtf8());

  test::SeatProgramRig rig(test::SeatProgramOptions::StartingAt("商品点购"));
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
  if (!rig.console().received().waitForCount(common::MSG_CON_CALL_NEW, static_cast<std::size_t>(orders) + 1,
                                             orders * 5000 + 30000)) {
    std::fprintf(stderr, "the orders did not all arrive\n%s\n", rig.diagnostics().c_str());
    return 1;
  }
  std::vector<int> page;
  for (const auto& packet : rig.console().received().packetsOf(common::MSG_CON_CALL_NEW)) {
    common::TCallInfoRec rec;
    if (common::TPacketBuilder::ReadRec(packet.bytes, rec) && rec.callText.rfind("bench_ms_", 0) == 0)
      page.push_back(std::atoi(rec.callText.c_str() + 9));
  }
  std::vector<int> core;
  const std::regex answered("goods order answered 0 by the core after ([0-9]+) ms");
  for (const auto& line : test::readLogLines(rig.seatDir().path())) {
    std::smatch m;
    if (std::regex_search(line, m, answered)) core.push_back(std::stoi(m[1]));
  }
  reportTimes("order in the page -> clearBuyCar() in the page", page);
  reportTimes("core's answer to the order (seat's HTTP call)", core);

  if (!rig.askForPage("音乐点播") || !test::waitFor([&] {
        return test::rawRequest(rig.ports().http, "/Client/GetMusicList").body.find("bench_song") != std::string::npos;
      })) {
    std::fprintf(stderr, "the music page did not load\n%s\n", rig.diagnostics().c_str());
    return 1;
  }
  test::serveEventsFor(2000);
  const pid_t seat = seatPid(rig.seatDir().str());
  std::printf("memory with the goods page and the music page loaded:\n");
  if (seat) reportMemory(seat);
  rig.stop();
  return 0;
}
