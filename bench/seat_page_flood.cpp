// A page that floods the seat with zelt:// commands: the real QuorvanClt against the real core
// and the stand-in web service (the rig of the seat program tests), run by hand:
//   build/bin/seat_page_flood [--xvfb] [seconds] [rate] [frames] [command] [new]
// --xvfb: the seat on an Xvfb display of its own with openbox (a desktop without a tray) instead
// of Qt's offscreen platform.
// seconds: how long the flood runs (30); rate: commands a second each frame of the page sends
// (20; the engine lets one frame navigate 200 times in 10 s); frames: frames of the page that
// flood at once (4: 80 commands a second in all); command: what follows "zelt://" (empty: a
// goods order of one item, which asks the core and shows the answer in a message box for 1.5 s;
// "-" with "new": frames that load about:blank). With "new" the page makes `frames` hidden frames
// of its own `rate` times a second instead, each with the command as its address, removed after
// 1 s (10 8 new: 80 commands a second, each from a new frame); with "newpage" each new frame loads
// a page of the core whose script navigates to the command; with "srcdoc", "srcdoc-a" or
// "srcdoc-form" each frame is made empty and its own script sends the command (by its address, a
// link's click, a form's submit). After any of these a suffix hides the frames as a page's author
// may instead of display: none: "-vis" lays them out invisible (visibility: hidden), "-zero" makes
// them 0 by 0 pixels, "-off" places them far off the page, "-attr" gives them the hidden
// attribute. A command naming its own scheme ("http://...") is sent as it is by the srcdoc
// frames, for comparison.
// Reports, while the page floods: the seat's memory (RSS of QuorvanClt and of its main heap, PSS
// of it and its web engine processes) every 2 s and at its highest, the time a datagram of the
// core takes to be handled, the time a second start takes to have the music page (Web_Music)
// loaded, with the new frames the time its page's button (商品点购) takes to load the page again, and
// at the end the time from SIGTERM to the seat's exit and the seat's log lines on
// dropped commands.

#include "support/DesktopWindowManager.h"
#include "support/HttpTestClient.h"
#include "platform/Json.h"
#include "seatclient/THttp.h"
#include "SeatProgramRig.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

#include <signal.h>
#include <unistd.h>

namespace {

using namespace quorvan;
using Clock = std::chrono::steady_clock;

// The command page: it navigates to the command `rate` times a second (0: every timer tick).
std::string floodScript(int rate, const std::string& command) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script>setInterval(function () { location.href = " +
         platform::JsonQuote("zelt://" + command) + "; }, " + std::to_string(rate > 0 ? 1000 / rate : 0) +
         ");</script></head><body>flood</body></html>";
}

// The start page floods in its own frame and in frames - 1 frames of the command page.
std::string floodPage(int rate, const std::string& command, int frames) {
  std::string page = floodScript(rate, command);
  std::string body;
  for (int i = 1; i < frames; ++i) body += "<iframe src=\"flood.html\"></iframe>";
  page.insert(page.find("flood</body>"), body);
  return page;
}

// The page that makes `frames` new hidden frames `rate` times a second, each sending the command
// once (by its own script, as a page's frame would) and removed after a second.
// With "newpage" the frame loads a page of the core whose script navigates; with "srcdoc..." it is
// made empty and its own script sends the command; else its address is the command.
std::string newFramesPage(int rate, const std::string& command, int frames, std::string mode, const std::string& siteUrl) {
  // How the frames are hidden, as a page's author may write it: "-vis" laid out but invisible
  // (visibility: hidden), "-zero" 0 by 0 pixels, "-attr" the hidden attribute, "-off" placed far
  // off the page; else display: none.
  static const std::pair<const char*, const char*> kHides[] = {
      {"-vis", "f.style.visibility = \"hidden\"; "},
      {"-zero", "f.width = \"0\"; f.height = \"0\"; f.style.border = \"0\"; "},
      {"-attr", "f.hidden = true; "},
      {"-off", "f.style.position = \"absolute\"; f.style.left = \"-10000px\"; f.style.top = \"-10000px\"; "}};
  std::string hide = "f.style.display = \"none\"; ";
  for (const auto& [suffix, style] : kHides) {
    if (mode.size() > std::strlen(suffix) && mode.ends_with(suffix)) {
      mode.resize(mode.size() - std::strlen(suffix));
      hide = style;
    }
  }
  const std::string source =
      command == "-" ? std::string("about:blank") : mode == "newpage" ? std::string("once.html") : "zelt://" + command;
  // A command with its own scheme ("http://...") is sent as it is, for comparison.
  const std::string target =
      platform::JsonQuote(command.find("://") != std::string::npos ? command : "zelt://" + command);
  // Frames made empty whose own script sends the command: a document of their own (srcdoc), by
  // setting the address, by a link's click or by a form's submit.
  std::string inner;
  if (mode == "srcdoc") inner = "<script>location.href = " + target + ";</script>";
  if (mode == "srcdoc-a")
    inner = "<a id=a></a><script>var a = document.getElementById('a'); a.href = " + target + "; a.click();</script>";
  if (mode == "srcdoc-form")
    inner = "<form id=f method=get></form><script>var f = document.getElementById('f'); f.action = " + target +
            "; f.submit();</script>";
  const std::string fill = inner.empty() ? "f.src = " + platform::JsonQuote(source) + "; "
                                         : "f.srcdoc = " + platform::JsonQuote(inner) + "; ";
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script>window.onload = function () { fetch(\"" +
         siteUrl + "loaded/goods\", {mode: \"no-cors\"}); }; setInterval(function () { for (var i = 0; i < " +
         std::to_string(frames) + "; ++i) { var f = document.createElement(\"iframe\"); " + hide +
         fill + "document.body.appendChild(f); "
         "setTimeout(function (g) { g.remove(); }, 1000, f); } }, " + std::to_string(1000 / std::max(1, rate)) +
         ");</script></head><body>flood</body></html>";
}

struct Memory {
  long seatRssKiB = 0;
  long heapRssKiB = 0;
  long treePssKiB = 0;
};

// The resident part of a process's main heap (the break-grown "[heap]" mapping: what the main
// thread allocates, the engine's browser work included).
long heapRssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  bool inHeap = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" [heap]") != std::string::npos) {
      inHeap = true;
    } else if (inHeap && line.rfind("Rss:", 0) == 0) {
      return std::atol(line.c_str() + 4);
    }
  }
  return 0;
}

Memory measure(const test::SeatProgramRig& rig) {
  Memory m;
  const auto tree = rig.seatProcesses();
  if (tree.empty()) return m;
  m.seatRssKiB = tree.front().rssKiB;
  m.heapRssKiB = heapRssKiB(tree.front().pid);
  for (const auto& p : tree) m.treePssKiB += p.pssKiB;
  return m;
}

// Processor time of a process so far (user and system), in clock ticks.
long long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

long msSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool xvfb = argc > 1 && std::string(argv[1]) == "--xvfb";
  if (xvfb) {
    --argc;
    ++argv;
  }
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const int rate = argc > 2 ? std::atoi(argv[2]) : 20;
  const int frames = argc > 3 ? std::max(1, std::atoi(argv[3])) : 4;
  const std::string word =
      argc > 4 && *argv[4] ? argv[4]
                           : R"(goodsorder/{"list":[{"goodsId":"7","goods_num":"1","goods_name":"tea","unit":"cup",)"
                 R"("goods_minor_total":"3"}],"prepay":"3","price_all":"3","back":"0"})";
  const std::string mode = argc > 5 ? argv[5] : "";
  const bool newFrames = mode.rfind("new", 0) == 0 || mode.rfind("srcdoc", 0) == 0;
  if (!qEnvironmentVariableIsSet("QUORVAN_BIN_DIR"))
    qputenv("QUORVAN_BIN_DIR", QCoreApplication::applicationDirPath().toUtf8());

  auto options = test::SeatProgramOptions::StartingAt("商品点购");
  options.xvfb = xvfb;
  test::SeatProgramRig rig(options);
  test::DesktopWindowManager windowManager;
  if (xvfb && (!rig.startDisplay() || !windowManager.Start())) {
    std::fprintf(stderr, "no Xvfb display with openbox\n");
    return 1;
  }
  if (!rig.startServices()) {
    std::fprintf(stderr, "%s\n", rig.diagnostics().c_str());
    return 1;
  }
  if (newFrames) {
    rig.writeCorePage("goods.html", newFramesPage(rate, word, frames, mode, rig.siteUrl()));
    rig.writeCorePage("once.html", "<!DOCTYPE html><html><head><script>location.href = " +
                                       platform::JsonQuote("zelt://" + word) + ";</script></head><body></body></html>");
  } else {
    rig.writeCorePage("goods.html", floodPage(rate, word, frames));
    rig.writeCorePage("flood.html", floodScript(rate, word));
  }
  // A plain page for localjump floods ("localjump/0|Client/Image/Html/plain.html").
  rig.writeCorePage("plain.html", "<!DOCTYPE html><html><body>plain</body></html>");
  rig.writeCorePage("localmusic.html", "<!DOCTYPE html><html><head><script>window.onload = function () { fetch(\"" +
                                           rig.siteUrl() + "loaded/music\", {mode: \"no-cors\"}); };</script></head>"
                                           "<body>music</body></html>");
  const Memory idle{};
  if (!rig.startSeat()) {
    std::fprintf(stderr, "%s\n", rig.diagnostics().c_str());
    return 1;
  }
  if (newFrames) {
    std::printf("flood: %s, %d new frame(s) %d times a second, each sending it once, %d s\n", word.c_str(), frames, rate,
                seconds);
  } else {
    std::printf("flood: %s, %s a second in each of %d frame(s), %d s\n", word.c_str(),
                rate > 0 ? std::to_string(rate).c_str() : "as fast as the timer fires", frames, seconds);
  }
  const auto start = Clock::now();
  const pid_t seatPid = rig.seatProcesses().empty() ? 0 : rig.seatProcesses().front().pid;
  const long long ticksAtStart = cpuTicks(seatPid);
  Memory peak = idle;
  long datagramMs = -1, pageMs = -1, goodsMs = -1;
  bool askedDatagram = false, askedPage = false, askedGoods = false;
  Clock::time_point datagramAt, pageAt, goodsAt;
  auto goodsLoads = [&] {
    std::size_t loads = 0;
    for (const auto& r : rig.web().records("page"))
      if (r["text"].asString() == "loaded/goods") ++loads;
    return loads;
  };
  std::size_t goodsBefore = 0;
  int nextReport = 0;
  while (msSince(start) < seconds * 1000L) {
    const Memory now = measure(rig);
    // By its process id: a second start, for a moment another QuorvanClt of the same seat, empties
    // the rig's tree.
    if (seatPid <= 0 || ::kill(seatPid, 0) != 0) {
      std::printf("the seat is gone after %ld ms\n%s\n", msSince(start), rig.seat().output().c_str());
      return 1;
    }
    peak.seatRssKiB = std::max(peak.seatRssKiB, now.seatRssKiB);
    peak.treePssKiB = std::max(peak.treePssKiB, now.treePssKiB);
    if (msSince(start) >= nextReport * 2000L) {
      std::printf("  %5.1f s  QuorvanClt RSS %7.1f MB (main heap %6.1f MB)  seat in all PSS %7.1f MB\n",
                  msSince(start) / 1000.0, now.seatRssKiB / 1024.0, now.heapRssKiB / 1024.0, now.treePssKiB / 1024.0);
      std::fflush(stdout);
      ++nextReport;
    }
    // A third of the way: a datagram of the core (another seat's control, which this seat logs and
    // passes over); two thirds: a second start asking for the music page.
    if (!askedDatagram && msSince(start) >= seconds * 1000L / 3) {
      askedDatagram = true;
      datagramAt = Clock::now();
      test::rawRequest(rig.ports().http,
                       "/Console/ClientControl/" + seat::THttp::Quoted("pc08") + "/" + seat::THttp::Quoted("127.0.0.1") + "/3");
    }
    if (askedDatagram && datagramMs < 0 && rig.seatLogContains("seat control ignored: for another seat"))
      datagramMs = msSince(datagramAt);
    if (!askedPage && msSince(start) >= seconds * 2000L / 3) {
      askedPage = true;
      pageAt = Clock::now();
      rig.askForPage("音乐点播");
    }
    if (askedPage && pageMs < 0) {
      for (const auto& r : rig.web().records("page"))
        if (r["text"].asString() == "loaded/music") pageMs = msSince(pageAt);
    }
    // Five sixths of the way, with the frame-making pages: the goods page's button again.
    if (newFrames && !askedGoods && msSince(start) >= seconds * 5000L / 6) {
      askedGoods = true;
      goodsAt = Clock::now();
      goodsBefore = goodsLoads();
      rig.askForPage("商品点购");
    }
    if (askedGoods && goodsMs < 0 && goodsLoads() > goodsBefore) goodsMs = msSince(goodsAt);
    test::serveEventsFor(100);
  }
  std::printf("QuorvanClt's processor time: %.0f %% of a core\n",
              100.0 * (cpuTicks(seatPid) - ticksAtStart) / sysconf(_SC_CLK_TCK) / (msSince(start) / 1000.0));
  std::printf("highest: QuorvanClt RSS %.1f MB, seat in all PSS %.1f MB\n", peak.seatRssKiB / 1024.0,
              peak.treePssKiB / 1024.0);
  std::printf("core datagram handled after: %s\n", datagramMs < 0 ? "not by the end" : (std::to_string(datagramMs) + " ms").c_str());
  std::printf("music page loaded after: %s\n", pageMs < 0 ? "not by the end" : (std::to_string(pageMs) + " ms").c_str());
  if (newFrames)
    std::printf("goods page loaded again after: %s\n", goodsMs < 0 ? "not by the end" : (std::to_string(goodsMs) + " ms").c_str());
  const auto stopAt = Clock::now();
  const bool ended = rig.seat().terminate(120000);
  std::printf("SIGTERM to exit: %ld ms%s\n", msSince(stopAt), ended ? "" : " (still running, killed)");
  for (const auto& line : test::readLogLines(rig.seatDir().path()))
    if (line.find("commands") != std::string::npos &&
        (line.find("dropped") != std::string::npos || line.find("frames of commands") != std::string::npos))
      std::printf("  log: %s\n", line.c_str());
  rig.stop();
  return 0;
}
