// The seat's page windows, run by hand:
//   build/bin/seat_page_windows_bench idle   the pop-up's page says "isshow" 0: no window shows
//   build/bin/seat_page_windows_bench all    the pop-up shows, then the wheel, letters and help
// The seat's main window runs in this process (offscreen unless QT_QPA_PLATFORM says otherwise)
// against the stand-in web service's member site; its start-up answer comes from a scripted core.
// Reports the time from the pop-up page's "loginshowloadover" to the pop-up fully shown (the
// end of its fade-in), and the proportional memory (PSS) of the whole process tree: this process
// and its WebEngine children. QUORVAN_BIN_DIR defaults to the bench's own folder.

#include "common/TLog.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/NumberLocale.h"
#include "platform/TextCodec.h"
#include "platform/WebEngineSetup.h"
#include "seatclient/TFrm_VexoClient.h"
#include "seatclient/pages/TFrm_Flash.h"
#include "seatclient/pages/TFrm_GoodLuckHelp.h"
#include "seatclient/pages/TFrm_Letter.h"
#include "seatclient/pages/TFrm_LoginShow.h"
#include "seatclient/pages/TPageBridge.h"
#include "standins/webservice/StandInWebService.h"
#include "support/ChildProgram.h"
#include "support/FreePort.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "SeatFakeCore.h"
#include "SeatProgramRig.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

namespace {

using namespace quorvan;

constexpr int kLoadWaitMs = 15000;
constexpr int kSettleMs = 2000;

void reportMemory(const char* what) {
  const auto all = test::LiveProcesses();
  std::set<pid_t> tree{getpid()};
  // The stand-in web service is a child of this process too, but no part of the seat.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : all)
      if (tree.count(p.parent) && p.name.rfind("standin", 0) != 0 && tree.insert(p.pid).second) grew = true;
  }
  long pss = 0, rss = 0;
  for (const auto& p : all)
    if (tree.count(p.pid)) {
      pss += p.pssKiB;
      rss += p.rssKiB;
    }
  std::printf("%-40s %zu processes  PSS %7.1f MB  RSS %7.1f MB\n", what, tree.size(), pss / 1024.0, rss / 1024.0);
}

bool loaded(seat::TFrm_PageWindow* w) { return w->Browser() && !w->WaitInFront() && !w->LoadPending(); }

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "all";
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  platform::PrepareWebEngineBeforeApplication();
  seat::TPageBridge::RegisterScheme();
  QApplication app(argc, argv);
  platform::UseCNumberLocale();
  if (!qEnvironmentVariableIsSet("QUORVAN_BIN_DIR"))
    qputenv("QUORVAN_BIN_DIR", QCoreApplication::applicationDirPath().toUtf8());

  test::StandInWebService web;
  if (mode == "idle") std::ofstream(web.root() / "LoginFrom.report.json") << R"({"isshow":0})";
  if (!web.start()) {
    std::fprintf(stderr, "the stand-in web service did not start\n");
    return 1;
  }
  test::SeatFakeCore core;
  core.set("runstart", platform::Utf8ToGbk("1,{\"netbarid\":\"12\",\"netbarname\":\"星空网吧\",\"netbardbname\":\"db12\","
                                           "\"clienturl\":\"" + web.base() + "site/\",\"clientshowmodel\":\"goods,activity\","
                                           "\"showgoodluckhelp\":1,\"isweblink\":0,\"ip\":\"127.0.0.1\"}"));
  test::TempDir dir;
  test::writeIni(dir / "VexoClient.ini", {{"Settings", "ServerIp", "127.0.0.1"},
                                          {"Settings", "ServerPort", std::to_string(core.port())},
                                          {"Settings", "ServerUdpPort", std::to_string(test::freePort())},
                                          {"Settings", "UdpPort", std::to_string(test::freePort())},
                                          {"Settings", "StartDelayCount", "0"}});
  common::TLog log(common::TLog::kLogTypeDaily, dir.path(), 10.0);
  log.Start();
  platform::MainThread main;
  platform::ManualClock clock;
  seat::TClientOptions options;
  options.programFolder = dir.path();
  options.pcName = "PC07";
  options.hasTrayHost = [] { return true; };
  int result = 0;
  {
    seat::TFrm_VexoClient window(options, {}, &log, main, clock);
    if (!window.FormCreate() || !window.LoginShowWindow()) {
      std::fprintf(stderr, "the seat's window or its page windows were not made\n");
      return 1;
    }
    seat::TFrm_LoginShow* popup = window.LoginShowWindow();
    QElapsedTimer sinceReport;
    qint64 shownAfter = -1;
    popup->OnCommand = [&](const std::string& word, const std::string&) {
      if (word == "loginshowloadover") sinceReport.start();
    };
    if (!test::waitFor([&] { return window.Configured(); }, kLoadWaitMs)) {
      std::fprintf(stderr, "the seat was not configured\n");
      return 1;
    }
    if (mode == "idle") {
      test::waitFor([&] { return popup->ClosedForRun(); }, kLoadWaitMs);
      test::serveEventsFor(kSettleMs);
      reportMemory("idle, no window open");
    } else {
      test::waitFor([&] {
        if (shownAfter < 0 && popup->FadeSteps().size() == 10) shownAfter = sinceReport.elapsed();
        return shownAfter >= 0;
      }, kLoadWaitMs);
      std::printf("loginshowloadover to the pop-up fully shown: %lld ms (fade of %zu steps)\n",
                  static_cast<long long>(shownAfter), popup->FadeSteps().size());
      window.OpenFlash();
      window.OpenLetters();
      window.OpenLuckHelp();
      const bool all = test::waitFor([&] {
        return loaded(window.FlashWindow()) && loaded(window.LetterWindow()) && window.LuckHelpWindow()->PageLoaded();
      }, kLoadWaitMs);
      if (!all) result = 1;
      test::serveEventsFor(kSettleMs);
      reportMemory(all ? "all four windows open" : "all four windows asked for (not all loaded)");
    }
  }
  log.Stop();
  return result;
}
