// The notice pop-up under load: a scripted core serves the real alert.html over HTTP and pushes
// cafe-message packets over the console's link. First the time from a packet's send to its alert
// shown in the page (the page asked every round trip), median and maximum of 50 after the first;
// then 100 notices over 10 s while a 5 ms timer on the main thread records its longest stall.
//
//   QT_QPA_PLATFORM=offscreen build/bench/console_notice_bench [samples=50] [burst=100] [seconds=10]

#include "MainThreadStallMeter.h"
#include "ScriptedCoreLink.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "console/TFrm_Console.h"
#include "console/notices/TFrm_Notice.h"
#include "platform/MainThread.h"
#include "platform/WebEngineSetup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDrainMs = 50;
// After the burst, time for the last notice to reach the page.
constexpr int kSettleMs = 500;

std::string countPacket(int count) {
  const std::string json = "{\"count\":" + std::to_string(count) + ",\"time\":0,\"pcname\":\"A01\",\"isnew\":1}";
  return quorvan::common::TPacketBuilder::MakeRec(quorvan::common::MSG_CON_MESSAGE_COUNT,
                                                  quorvan::common::TJsonTextRec{json});
}

}  // namespace

int main(int argc, char** argv) {
  quorvan::platform::PrepareWebEngineBeforeApplication();
  quorvan::console::TFrm_Notice::RegisterScheme();
  QApplication app(argc, argv);
  using namespace quorvan;
  const int samples = argc > 1 ? std::atoi(argv[1]) : 50;
  const int burst = argc > 2 ? std::atoi(argv[2]) : 100;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;

  std::ifstream in(QUORVAN_ALERT_PAGE, std::ios::binary);
  std::stringstream page;
  page << in.rdbuf();
  httplib::Server http;
  const std::string alert = page.str();
  http.Get(".*", [&alert](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/Client/Image/Html/alert.html") res.set_content(alert, "text/html; charset=utf-8");
    else res.status = 404;
  });
  const int httpPort = http.bind_to_any_port("127.0.0.1");
  std::thread httpThread([&http] { http.listen_after_bind(); });

  bench::ScriptedCoreLink link;
  if (!link.listening()) return 1;

  QTemporaryDir dir;
  const std::filesystem::path folder = dir.path().toStdString();
  platform::MainThread main;
  console::TConsoleOptions options = link.PrepareConsole(folder, httpPort);
  options.mediaCheck = [](std::string*) { return false; };
  options.hasTrayHost = [] { return false; };
  console::TFrm_Console window(options, nullptr, main);
  window.RunLoginWindow = [](console::TFrm_Login&) { return true; };
  if (!window.FormCreate()) return 1;
  window.FormShow();
  const int fd = link.Accept();
  auto send = [fd](const std::string& packet) {
    return bench::ScriptedCoreLink::SendAll(fd, packet);
  };
  console::TFrm_Notice* popup = window.NoticeWindow();
  QElapsedTimer total;
  total.start();
  while (!popup->Ready() && total.elapsed() < 30000) app.processEvents(QEventLoop::AllEvents, 5);
  if (!popup->Ready()) {
    std::printf("the alert page did not load\n");
    return 1;
  }

  // Packet to alert shown: the page is asked again as soon as it answers.
  QWebEnginePage* web = popup->Browser()->page();
  std::vector<double> times;
  for (int i = 1; i <= samples + 1; ++i) {
    bool shown = false;
    bool asking = false;
    const QString marker = QString::fromUtf8("共有%1条").arg(i);
    QElapsedTimer clock;
    clock.start();
    if (!send(countPacket(i))) return 1;
    while (!shown && clock.elapsed() < 10000) {
      if (!asking && popup->isVisible()) {
        asking = true;
        web->runJavaScript(QString("document.getElementById('content').textContent.indexOf('%1') >= 0").arg(marker),
                           [&](const QVariant& v) {
                             shown = v.toBool();
                             asking = false;
                           });
      }
      app.processEvents(QEventLoop::AllEvents, 1);
    }
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (i > 1) times.push_back(shown ? ms : -1);
    web->runJavaScript("close()");
    popup->HideNotice();
    // The page's noticeclose of this alert comes back; it must not hide the next one.
    QElapsedTimer drain;
    drain.start();
    while (asking || drain.elapsed() < kDrainMs) app.processEvents(QEventLoop::AllEvents, 1);
  }
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  const bool allShown = !sorted.empty() && sorted.front() >= 0;
  std::printf("packet to alert shown, %d samples after the first: median %.1f ms, max %.1f ms%s\n", samples,
              sorted.empty() ? 0.0 : sorted[sorted.size() / 2], sorted.empty() ? 0.0 : sorted.back(),
              allShown ? "" : " (some never shown)");

  // A burst: one notice every seconds*1000/burst ms, the main thread's longest stall meanwhile.
  std::atomic<bool> done{false};
  std::thread core([&] {
    const auto gap = std::chrono::milliseconds(seconds * 1000 / std::max(burst, 1));
    for (int i = 0; i < burst; ++i) {
      if (!send(countPacket(1000 + i))) break;
      std::this_thread::sleep_for(gap);
    }
    done = true;
  });
  bench::MainThreadStallMeter stalls;
  while (!done) app.processEvents(QEventLoop::AllEvents, 5);
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < kSettleMs) app.processEvents(QEventLoop::AllEvents, 5);
  bool lastShown = false;
  bool answered = false;
  web->runJavaScript(QString::fromUtf8("document.getElementById('content').textContent.indexOf('共有%1条') >= 0").arg(999 + burst),
                     [&](const QVariant& v) {
                       lastShown = v.toBool();
                       answered = true;
                     });
  while (!answered) app.processEvents(QEventLoop::AllEvents, 5);
  std::printf("%d notices over %d s: last one shown %s, longest main-thread stall %lld ms\n", burst, seconds,
              lastShown ? "yes" : "no", static_cast<long long>(stalls.LongestMs()));
  core.join();
  ::close(fd);
  http.stop();
  httpThread.join();
  return 0;
}
