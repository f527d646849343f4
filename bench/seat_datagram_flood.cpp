// Datagrams forged from the core's address flooding the real QuorvanClt (the rig of the seat
// program tests, the seat on its local music page), run by hand:
//   build/bin/seat_datagram_flood [seconds] [rate]
// seconds: how long the flood runs (240); rate: datagrams a second in all (12,000), spread over
// the kinds the seat hands to its pages and windows (notices, flash sales, the song list's and
// the activities' changes, draw counts) and the two whose every one wrote a line (the web
// address's change, unreadable seat controls). Reports the seat's RSS every 10 s, its growth after
// the first 60 s, the log's size, and whether a notice of the core and a page asked for get
// through after the flood.

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TShortTextRec.h"
#include "support/DatagramFlood.h"
#include "SeatProgramRig.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quorvan;
using common::TPacketBuilder;
using Clock = std::chrono::steady_clock;

// The first process of the seat's tree is taken as QuorvanClt; 0 when there is none, which main
// reads as the seat having died.
long rssKiB(const test::SeatProgramRig& rig) {
  const auto tree = rig.seatProcesses();
  return tree.empty() ? 0L : tree.front().rssKiB;
}

// Adds up the sizes of the .txt files directly in <folder>/Log; the error_code overloads make a
// missing folder count as 0 rather than throw.
std::uintmax_t logBytes(const std::filesystem::path& folder) {
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "Log", ec))
    if (entry.is_regular_file(ec) && entry.path().extension() == ".txt") bytes += entry.file_size(ec);
  return bytes;
}

bool saw(test::SeatProgramRig& rig, const std::string& text) {
  for (const auto& r : rig.web().records("page"))
    if (r["text"].asString() == text) return true;
  return false;
}

std::string page(const std::string& base, const std::string& mark) {
  return "<!DOCTYPE html><html><head><script>function playList(list) {} window.onload = function () { fetch(\"" + base +
         "site/loaded/" + mark + "\", {mode: \"no-cors\"}); location.href = \"zelt://localmusicloadover/\"; };"
         "</script></head><body>" + mark + "</body></html>";
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 240;
  // Both arguments are floored at 1; the rate is read as a whole number and kept as a double, so
  // it can be split evenly among the kinds.
  const double rate = argc > 2 ? std::max(1, std::atoi(argv[2])) : 12000;
  // Set only when it is absent, so a value the caller already gave is kept.
  if (!qEnvironmentVariableIsSet("QUORVAN_BIN_DIR"))
    qputenv("QUORVAN_BIN_DIR", QCoreApplication::applicationDirPath().toUtf8());
  test::SeatProgramRig rig(test::SeatProgramOptions::StartingAt("音乐点播"));
  if (!rig.startServices()) {
    std::fprintf(stderr, "%s\n", rig.diagnostics().c_str());
    return 1;
  }
  rig.writeCorePage("localmusic.html", page(rig.web().base(), "music"));
  rig.writeCorePage("goods.html", page(rig.web().base(), "goods"));
  // The flood starts only after the music page has reported itself loaded, within 40 s, so that it
  // hits a seat that has finished starting.
  if (!rig.startSeat() || !test::waitFor([&] { return saw(rig, "loaded/music"); }, 40000)) {
    std::fprintf(stderr, "%s\n", rig.diagnostics().c_str());
    return 1;
  }
  common::TSeatNoticeRec notice;
  while (notice.text.size() < 480) notice.text += "forged notice text ";
  common::TShortTextRec<255> control;
  control.text = "{\"pcname\": \"PC07\", \"status\": [unclosed\n\n and more lines";
  // Seven datagrams, each built once; every flood resends the same bytes.
  const std::vector<std::string> kinds{TPacketBuilder::MakeRec(common::MSG_CLT_NOTICE, notice),
                                       TPacketBuilder::MakeRec(common::MSG_CLT_SECKILL_NOTICE, notice),
                                       TPacketBuilder::HeaderOnly(common::MSG_CLT_MUSIC_CHANGED),
                                       TPacketBuilder::HeaderOnly(common::MSG_CLT_ACTIVITY_CHANGED),
                                       TPacketBuilder::HeaderOnly(common::MSG_CLT_DRAW_COUNT, 3),
                                       TPacketBuilder::HeaderOnly(common::MSG_CLT_WEB_URL_CHANGED),
                                       TPacketBuilder::MakeRec(common::MSG_CLT_PC_CONTROL, control)};
  const std::uintmax_t logAtStart = logBytes(rig.seatDir().path());
  const long rssAtStart = rssKiB(rig);
  std::vector<std::unique_ptr<test::DatagramFlood>> floods;
  for (const auto& datagram : kinds)
    floods.push_back(std::make_unique<test::DatagramFlood>("127.0.0.1", rig.ports().clientUdp, datagram,
                                                           rate / static_cast<double>(kinds.size()), seconds + 5));
  std::printf("flood: %.0f datagrams a second from the core's address, %zu kinds, %d s; QuorvanClt RSS %.1f MB\n", rate,
              kinds.size(), seconds, rssAtStart / 1024.0);
  const auto start = Clock::now();
  long at60 = 0, highest = 0;
  // A sample every 10 s: with 240 s that is 24 samples, and with fewer than 10 s there are none.
  // Each wait runs to an absolute deadline of tenth x 10000 ms after the start, floored at 0, so
  // the time spent sampling does not push the later samples back.
  for (int tenth = 1; tenth * 10 <= seconds; ++tenth) {
    test::serveEventsFor(static_cast<int>(std::max<long>(
        0, tenth * 10000L - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count())));
    const long now = rssKiB(rig);
    if (now == 0) {
      std::printf("the seat is gone\n%s\n", rig.seat().output().c_str());
      return 1;
    }
    // at60 is only set when the run lasts at least 60 s; otherwise it stays 0 and the growth
    // printed below is 0.
    if (tenth * 10 == 60) at60 = now;
    highest = std::max(highest, now);
    long long sent = 0;
    for (const auto& f : floods) sent += f->sent();
    std::printf("  %4d s  QuorvanClt RSS %7.1f MB  log %7.2f MB  sent %lld\n", tenth * 10, now / 1024.0,
                (logBytes(rig.seatDir().path()) - logAtStart) / 1e6, sent);
    std::fflush(stdout);
  }
  long long sent = 0;
  for (auto& f : floods) {
    f->Stop();
    sent += f->sent();
  }
  // Growth is the highest sample minus the sample at 60 s, so the first minute's start-up growth
  // is left out.
  std::printf("sent %lld datagrams; RSS %.1f -> highest %.1f MB; growth after the first 60 s: %.1f MB; log %.2f MB\n",
              sent, rssAtStart / 1024.0, highest / 1024.0, at60 ? (highest - at60) / 1024.0 : 0.0,
              (logBytes(rig.seatDir().path()) - logAtStart) / 1e6);
  common::TSeatNoticeRec real;
  real.text = "抽奖开始了";
  // One real notice is sent 5 times a second for 3 s, while the seat's events are served for those
  // 3 s.
  test::DatagramFlood one("127.0.0.1", rig.ports().clientUdp, TPacketBuilder::MakeRec(common::MSG_CLT_NOTICE, real), 5, 3);
  test::serveEventsFor(3000);
  const auto pageAt = Clock::now();
  const bool asked = rig.askForPage("商品点购");
  const bool loaded = asked && test::waitFor([&] { return saw(rig, "loaded/goods"); }, 30000);
  std::printf("goods page after the flood: %s\n",
              loaded ? (std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pageAt).count()) + " ms").c_str()
                     : "not loaded");
  const auto stopAt = Clock::now();
  // Times the seat's exit after SIGTERM, waiting up to 60 s; a false result is reported as the
  // seat having been killed.
  const bool ended = rig.seat().terminate(60000);
  std::printf("SIGTERM to exit: %lld ms%s\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopAt).count()),
              ended ? "" : " (killed)");
  rig.stop();
  // The exit code is 0 whatever the results; they are only printed.
  return 0;
}
