// The real seat client QuorvanClt under floods it cannot refuse outright: datagrams that carry the
// core's address as their source (any PC of the cafe can send them), a page that keeps making
// frames of commands. Its log and memory stay bounded, and the core's own notices and a page asked
// for still get through.

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TShortTextRec.h"
#include "support/DatagramFlood.h"
#include "support/DesktopWindowManager.h"
#include "support/HttpTestClient.h"
#include "SeatProgramRig.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>

#include <csignal>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace quorvan::seat {
namespace {

using common::TPacketBuilder;
using test::waitFor;

bool standInSaw(test::SeatProgramRig& rig, const std::string& text) {
  for (const auto& r : rig.web().records("page"))
    if (r["text"].asString() == text) return true;
  return false;
}

std::string pageReporting(const std::string& standInBase, const std::string& mark) {
  return R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
function playList(list) {}
window.onload = function () { fetch(")" + standInBase + "site/loaded/" + mark + R"(", {mode: "no-cors"});
  location.href = "zelt://localmusicloadover/"; };
</script></head><body>)" + mark + "</body></html>";
}

long seatRssKiB(test::SeatProgramRig& rig) {
  const auto tree = rig.seatProcesses();
  return tree.empty() ? 0L : tree.front().rssKiB;
}

struct Growth {
  long from = 0;
  long highest = 0;
};

// The seat's RSS once the flood timed by `flooding` has run warmUpMs, and its highest in the
// watchedMs after that.
Growth watchGrowth(test::SeatProgramRig& rig, const QElapsedTimer& flooding, int warmUpMs, int watchedMs) {
  while (flooding.elapsed() < warmUpMs) test::serveEventsFor(250);
  Growth growth;
  growth.from = growth.highest = seatRssKiB(rig);
  while (flooding.elapsed() < warmUpMs + watchedMs) {
    test::serveEventsFor(250);
    growth.highest = std::max(growth.highest, seatRssKiB(rig));
  }
  return growth;
}

// Kinds the seat hands to its pages or its notice window, and the two whose every refusal or
// arrival wrote a line, from the core's address at 10,000 a second in all (a fuzzer's pace).
// Notices of one kind only: the core's notice after the flood then takes the forged one's place
// on the screen (another kind's would wait for it to be closed).
std::vector<std::string> forgedDatagrams() {
  common::TSeatNoticeRec notice;
  notice.text = "伪造的公告 ";
  while (notice.text.size() < 480) notice.text += "forged notice text ";
  common::TShortTextRec<255> control;
  control.text = "{\"pcname\": \"PC07\", \"status\": [unclosed\n\n and more lines";
  return {TPacketBuilder::MakeRec(common::MSG_CLT_NOTICE, notice),
          TPacketBuilder::HeaderOnly(common::MSG_CLT_MUSIC_CHANGED),
          TPacketBuilder::HeaderOnly(common::MSG_CLT_WEB_URL_CHANGED),
          TPacketBuilder::MakeRec(common::MSG_CLT_PC_CONTROL, control),
          TPacketBuilder::HeaderOnly(common::MSG_CLT_DRAW_COUNT, 3)};
}

// Datagrams from the core's address at the pace of a fuzzer: each one once wrote a line of the
// seat's log or was kept for good as a page call (the seat grew by up to 1 MB a second and wrote
// up to 1,500 lines a second). Now the log grows by a few counted lines a second, the seat's
// memory stays within a bound once the engine has warmed up, and a notice and a page asked for
// get through.
TEST(SeatProgramRoad, DatagramsForgedFromTheCoresAddressLeaveTheSeatWhole) {
  constexpr int kWarmUpMs = 8000;
  constexpr int kWatchedMs = 20000;
  // Before: 3.4 to 15 MB in 15 s; now none once the engine warmed up.
  [[maybe_unused]] constexpr long kGrowthBoundKiB = 3 * 1024;
  constexpr double kPerSecondEach = 2000;  // five kinds
  // A few lines a second for each of its three kinds of line, and a count (before: over 1,000).
  constexpr int kLinesPerSecondBound = 12;
  test::SeatProgramRig rig(test::SeatProgramOptions::StartingAt("音乐点播"));
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  rig.writeCorePage("localmusic.html", pageReporting(rig.web().base(), "music"));
  rig.writeCorePage("goods.html", pageReporting(rig.web().base(), "goods"));
  ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();
  ASSERT_TRUE(waitFor([&] { return standInSaw(rig, "loaded/music"); }, 40000)) << rig.diagnostics();
  const std::size_t linesBefore = test::readLogLines(rig.seatDir().path()).size();

  std::vector<std::unique_ptr<test::DatagramFlood>> floods;
  for (const std::string& datagram : forgedDatagrams()) {
    floods.push_back(std::make_unique<test::DatagramFlood>("127.0.0.1", rig.ports().clientUdp, datagram, kPerSecondEach));
    ASSERT_TRUE(floods.back()->started());
  }
  QElapsedTimer flooding;
  flooding.start();
  const auto [watchedFrom, highest] = watchGrowth(rig, flooding, kWarmUpMs, kWatchedMs);
  ASSERT_GT(watchedFrom, 0) << rig.diagnostics();
  long long sent = 0;
  for (auto& flood : floods) {
    flood->Stop();
    sent += flood->sent();
  }
  RecordProperty("forged_datagrams", static_cast<int>(sent));
  RecordProperty("flood_growth_kib", static_cast<int>(highest - watchedFrom));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(highest - watchedFrom, kGrowthBoundKiB) << "KiB; from " << watchedFrom << " KiB, " << sent << " datagrams";
#endif
  // Another seat's control from the real core: its line may fall in the flood's last counted
  // second, so the core is asked until it is written (the log's own thread writes it, so the
  // flood's lines before it are in then).
  QElapsedTimer asked;
  EXPECT_TRUE(waitFor([&] {
    if (!asked.isValid() || asked.elapsed() > 500) {
      test::rawRequest(rig.ports().http, "/Console/ClientControl/pc08/127.0.0.1/3");
      asked.start();
    }
    return rig.seatLogContains("seat control ignored: for another seat");
  }, 20000)) << rig.diagnostics();
  const auto lines = test::readLogLines(rig.seatDir().path());
  RecordProperty("flood_log_lines", static_cast<int>(lines.size() - linesBefore));
  EXPECT_LT(lines.size() - linesBefore, static_cast<std::size_t>(kLinesPerSecondBound * (flooding.elapsed() / 1000 + 1)))
      << lines.size() - linesBefore << " lines for " << sent << " datagrams";
  EXPECT_TRUE(rig.seatLogContains("more not logged"));

  // A notice of the core after the flood is shown, and a page asked for loads.
  common::TSeatNoticeRec notice;
  notice.text = "抽奖开始了";
  test::DatagramFlood one("127.0.0.1", rig.ports().clientUdp, TPacketBuilder::MakeRec(common::MSG_CLT_NOTICE, notice), 20, 5);
  EXPECT_TRUE(waitFor([&] { return rig.seatLogContains("notice of kind 1 shown: 抽奖开始了"); }, 20000)) << rig.diagnostics();
  one.Stop();
  ASSERT_TRUE(rig.askForPage("商品点购")) << rig.diagnostics();
  EXPECT_TRUE(waitFor([&] { return standInSaw(rig, "loaded/goods"); }, 20000)) << rig.diagnostics();
  ASSERT_TRUE(rig.seat().terminate(5000)) << rig.diagnostics();
  EXPECT_EQ(rig.seat().exitCode(), 0) << rig.seat().output();
}

// A page that makes eight hidden frames every 100 ms, each with a goods order as its own address
// and removed after a second; with tellTicks each tick fetches "made/<the page's time in ms>".
std::string commandFramesPage(const std::string& standInBase, bool tellTicks) {
  return R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
var base = ")" + standInBase + R"(";
window.onload = function () { fetch(base + "site/loaded/flood", {mode: "no-cors"}); };
var order = "zelt://goodsorder/" + JSON.stringify({list: [{goodsId: "7", goods_num: "1", goods_name: "tea",
  unit: "cup", goods_minor_total: "3"}], prepay: "3", price_all: "3", back: "0"});
setInterval(function () {
  for (var i = 0; i < 8; ++i) {
    var f = document.createElement("iframe");
    f.style.visibility = "hidden";
    f.src = order;
    document.body.appendChild(f);
    setTimeout(function (g) { g.remove(); }, 1000, f);
  }
)" + (tellTicks ? R"(  fetch(base + "site/made/" + Date.now(), {mode: "no-cors"});
)" : "") + R"(}, 100);
</script></head><body>flood</body></html>)";
}

// A page of the core that makes eight hidden frames every 100 ms, each with a goods order as its
// own address and removed after a second: 80 commands a second, each from a new frame, which no
// hold inside a frame sees. On a desktop beside other work the seat grew by several MB a second,
// the goods page's button did not switch the page for half a minute and SIGTERM took seconds.
// Now the seat leaves such a page for an empty one after a few seconds, with a line in its log:
// its memory holds, another page's button switches the page, and SIGTERM ends the seat within 2 s.
TEST(SeatProgramRoad, APageMakingFramesOfCommandsLeavesTheSeatWhole) {
  constexpr int kWarmUpMs = 10000;
  constexpr int kWatchedMs = 15000;
  // Before: 19 to 80 MB in 15 s, in every window; now none once the page is left.
  constexpr long kGrowthBoundKiB = 8 * 1024;
  // The seat ends within 2 s of SIGTERM; a loaded test machine gets the margin the stop tests give.
  constexpr int kStopBoundMs = 2000 + 1500;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Memory and times would be the checker's.
  constexpr bool kMeasured = false;
#else
  constexpr bool kMeasured = true;
#endif
  auto options = test::SeatProgramOptions::StartingAt("网吧活动");
  options.xvfb = true;
  // As a cafe's seat runs: Chinese, on a desktop of its own.
  options.seatEnvironment.emplace_back("LANG", "zh_CN.UTF-8");
  test::SeatProgramRig rig(options);
  test::DesktopWindowManager windowManager;
  ASSERT_TRUE(rig.startDisplay()) << rig.diagnostics();
  // Without it (not installed, or slow to come up on a busy machine) the road runs on the bare
  // display: the seat's bounds are the same.
  if (test::DesktopWindowManager::Available() && !windowManager.Start()) windowManager.Stop();
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  rig.writeCorePage("activity.html", commandFramesPage(rig.web().base(), false));
  rig.writeCorePage("goods.html", pageReporting(rig.web().base(), "goods"));
  ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();
  ASSERT_TRUE(waitFor([&] { return standInSaw(rig, "loaded/flood"); }, 40000)) << rig.diagnostics();

  // On a busy machine the page is left later and the engine's own growth lasts longer: the seat is
  // watched window by window until one stays within the bound (the page grew it in every one).
  constexpr int kWindows = 3;
  QElapsedTimer flooding;
  flooding.start();
  Growth growth;
  for (int window = 0; window < kWindows; ++window) {
    growth = watchGrowth(rig, flooding, kWarmUpMs + window * kWatchedMs, kWatchedMs);
    ASSERT_GT(growth.from, 0) << rig.diagnostics();
    if (growth.highest - growth.from < kGrowthBoundKiB) break;
  }
  RecordProperty("flood_growth_kib", static_cast<int>(growth.highest - growth.from));
  if (kMeasured) {
    EXPECT_LT(growth.highest - growth.from, kGrowthBoundKiB) << "KiB; from " << growth.from << " KiB\n" << rig.diagnostics();
  }

  EXPECT_TRUE(rig.seatLogContains("of Web_Client made ")) << rig.diagnostics();

  // The guest clicks the goods page's button: the page switches.
  ASSERT_TRUE(rig.askForPage("商品点购")) << rig.diagnostics();
  EXPECT_TRUE(waitFor([&] { return standInSaw(rig, "loaded/goods"); }, kMeasured ? 20000 : 120000)) << rig.diagnostics();

  // The seat's own end is bounded; the kernel's release of its engine's memory after it is not
  // (beside two test suites it took 3 s more), only waited for.
  QElapsedTimer stopping;
  stopping.start();
  const bool ended = rig.seat().terminateUntilItsOwnEnd(kMeasured ? kStopBoundMs : 120000);
  RecordProperty("stop_ms", static_cast<int>(stopping.elapsed()));
  ASSERT_TRUE(ended) << "still running " << stopping.elapsed() << " ms after SIGTERM\n" << rig.diagnostics();
  ASSERT_TRUE(rig.seat().waitForExit(test::kChildWaitMs)) << "ended, and not gone " << stopping.elapsed() << " ms after SIGTERM";
  RecordProperty("gone_ms", static_cast<int>(stopping.elapsed()));
  EXPECT_EQ(rig.seat().exitCode(), 0) << rig.seat().output();
}

// Holds a thread back as a machine whose processors are all taken does: it shares one processor
// with busy processes of its own until this ends. They end with the test's process too, and by
// themselves after a minute, so a test that dies leaves no processor taken.
class ThreadHeldBack {
 public:
  explicit ThreadHeldBack(pid_t thread) : m_thread(thread) {
    ::sched_getaffinity(m_thread, sizeof m_allowed, &m_allowed);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &m_allowed)) continue;
      CPU_SET(cpu, &one);
      break;
    }
    const pid_t test = ::getpid();
    for (int i = 0; i < kHogs; ++i) {
      const pid_t hog = ::fork();
      if (hog == 0) {
        // Only calls that are safe in the child of a threaded process.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != test) ::_exit(0);
        ::sched_setaffinity(0, sizeof one, &one);
        timespec start{}, now{};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        do {
          ::clock_gettime(CLOCK_MONOTONIC, &now);
        } while (now.tv_sec - start.tv_sec < kMostSeconds);
        ::_exit(0);
      }
      if (hog > 0) m_hogs.push_back(hog);
    }
    m_held = ::sched_setaffinity(m_thread, sizeof one, &one) == 0;
  }
  ~ThreadHeldBack() {
    for (const pid_t hog : m_hogs) ::kill(hog, SIGKILL);
    for (const pid_t hog : m_hogs) ::waitpid(hog, nullptr, 0);
    ::sched_setaffinity(m_thread, sizeof m_allowed, &m_allowed);
  }
  ThreadHeldBack(const ThreadHeldBack&) = delete;
  ThreadHeldBack& operator=(const ThreadHeldBack&) = delete;
  bool held() const { return m_held && static_cast<int>(m_hogs.size()) == kHogs; }

 private:
  static constexpr int kHogs = 15;
  static constexpr int kMostSeconds = 60;
  pid_t m_thread;
  cpu_set_t m_allowed{};
  std::vector<pid_t> m_hogs;
  bool m_held = false;
};

// The same page while the seat's main thread is far behind, as on a machine whose processors are
// all taken: here it shares one processor with 15 busy processes for 15 s, while the page's
// renderer runs on the others (the test runs alone). The page's report reached the seat through
// that main thread, and until the seat had left the page it went on making frames for the main
// thread to work through, all the 15 s and on until the seat was let go and read the report.
// Now the page is stopped where it runs, while the seat is still held. How soon depends on the
// renderer: the guard counts seconds of more than its limit of frames, and a renderer slowed by
// other work makes fewer (a two-core machine running other tests beside this one: 12 s).
TEST(SeatProgramRoad, APageMakingFramesOfCommandsIsStoppedWhileTheSeatIsBehind) {
  constexpr int kHeldMs = 15000;
  test::SeatProgramRig rig(test::SeatProgramOptions::StartingAt("网吧活动"));
  ASSERT_TRUE(rig.startServices()) << rig.diagnostics();
  // The page tells the stand-in when each tick of its timer came, in its own time.
  rig.writeCorePage("activity.html", commandFramesPage(rig.web().base(), true));
  rig.writeCorePage("goods.html", pageReporting(rig.web().base(), "goods"));
  ASSERT_TRUE(rig.startSeat()) << rig.diagnostics();
  ASSERT_TRUE(waitFor([&] { return standInSaw(rig, "loaded/flood"); }, 40000)) << rig.diagnostics();
  const auto seatPid = static_cast<pid_t>(rig.seat().pid());
  {
    ThreadHeldBack mainThread(seatPid);
    ASSERT_TRUE(mainThread.held());
    test::serveEventsFor(kHeldMs);
  }
  // The page's ticks are stamped by the same clock.
  const double letGoAt = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
  EXPECT_TRUE(waitFor([&] { return rig.seatLogContains("of Web_Client made "); }, 60000)) << rig.diagnostics();
  // The page's last fetches, made while the seat was held, reach the stand-in once it runs again.
  test::serveEventsFor(3000);

  std::vector<double> made;
  for (const auto& r : rig.web().records("page")) {
    const std::string text = r["text"].asString();
    if (text.rfind("made/", 0) == 0) made.push_back(std::stod(text.substr(5)));
  }
  ASSERT_FALSE(made.empty()) << rig.diagnostics();
  const auto [first, last] = std::minmax_element(made.begin(), made.end());
  RecordProperty("made_for_ms", static_cast<int>(*last - *first));
  RecordProperty("stopped_before_let_go_ms", static_cast<int>(letGoAt - *last));
  EXPECT_LT(*last, letGoAt) << made.size() << " ticks of the page in " << (*last - *first) << " ms, the last "
                            << (*last - letGoAt) << " ms after the seat was let go\n"
                            << rig.diagnostics();

  // What the main thread had to work through was small: the seat is itself again.
  ASSERT_TRUE(rig.askForPage("商品点购")) << rig.diagnostics();
  EXPECT_TRUE(waitFor([&] { return standInSaw(rig, "loaded/goods"); }, 20000)) << rig.diagnostics();
  ASSERT_TRUE(rig.seat().terminate(5000)) << rig.diagnostics();
  EXPECT_EQ(rig.seat().exitCode(), 0) << rig.seat().output();
}

}  // namespace
}  // namespace quorvan::seat
