// The notice pop-up under load: a scripted core serves the real alert.html over HTTP and pushes
// cafe-message packets over the console's link. First the time from a packet's send to its alert
// shown in the page (the page asked every round trip), median and maximum of 50 after the first;
// then 100 notices over 10 s while a 5 ms timer on the main thread records its longest stall.
//
//   QT_QPA_PLATFORM=offscreen build/bench/console_notice_bench [samples=50] [burst=100] [seconds=10]

#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "console/TFrm_Console.h"
#include "console/notices/TFrm_Notice.h"
#include "platform/IniFile.h"
#include "platform/MainThread.h"
#include "platform/WebEngineSetup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener, 1) != 0) return 1;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

  QTemporaryDir dir;
  const std::filesystem::path folder = dir.path().toStdString();
  platform::IniFile ini(folder / "Console.Ini");
  ini.writeString("Settings", "ServerIp", "127.0.0.1");
  ini.writeInteger("Settings", "ServerPort", ntohs(addr.sin_port));
  ini.writeInteger("Settings", "HttpServerPort", httpPort);
  platform::MainThread main;
  console::TConsoleOptions options;
  options.programFolder = folder;
  options.hotKey = false;
  options.mediaCheck = [](std::string*) { return false; };
  options.hasTrayHost = [] { return false; };
  console::TFrm_Console window(options, nullptr, main);
  window.RunLoginWindow = [](console::TFrm_Login&) { return true; };
  if (!window.FormCreate()) return 1;
  window.FormShow();
  const int fd = ::accept(listener, nullptr, nullptr);
  auto send = [fd](const std::string& packet) {
    return ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size());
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
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0;
  qint64 longest = 0;
  QTimer probe;
  probe.setInterval(5);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 t = clock.elapsed();
    longest = std::max(longest, t - last);
    last = t;
  });
  probe.start();
  while (!done) app.processEvents(QEventLoop::AllEvents, 5);
  const qint64 end = clock.elapsed() + 500;
  while (clock.elapsed() < end) app.processEvents(QEventLoop::AllEvents, 5);
  bool lastShown = false;
  bool answered = false;
  web->runJavaScript(QString::fromUtf8("document.getElementById('content').textContent.indexOf('共有%1条') >= 0").arg(999 + burst),
                     [&](const QVariant& v) {
                       lastShown = v.toBool();
                       answered = true;
                     });
  while (!answered) app.processEvents(QEventLoop::AllEvents, 5);
  std::printf("%d notices over %d s: last one shown %s, longest main-thread stall %lld ms\n", burst, seconds,
              lastShown ? "yes" : "no", static_cast<long long>(longest));
  core.join();
  ::close(fd);
  ::close(listener);
  http.stop();
  httpThread.join();
  return 0;
}
