// A burst of calls into the console: a scripted core on a loopback socket pushes N calls from S
// seats over about T seconds (MSG_CON_CALL_NEW, every kind, merged rows), while a 5 ms timer on
// the main thread records the longest gap between its ticks: the window's longest stall.
//
//   QT_QPA_PLATFORM=offscreen build/bench/console_call_burst [calls=500] [seats=200] [seconds=3]

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TCallInfoRec.h"
#include "common/protocol/TPacketBuilder.h"
#include "console/calls/TCallPage.h"
#include "console/TFrm_Console.h"
#include "platform/IniFile.h"
#include "platform/MainThread.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  using namespace quorvan;
  const int calls = argc > 1 ? std::atoi(argv[1]) : 500;
  const int seats = argc > 2 ? std::atoi(argv[2]) : 200;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 3;

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener, 1) != 0) return 1;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  QTemporaryDir dir;
  const std::filesystem::path folder = dir.path().toStdString();
  platform::IniFile ini(folder / "Console.Ini");
  ini.writeString("Settings", "ServerIp", "127.0.0.1");
  ini.writeInteger("Settings", "ServerPort", port);
  ini.writeInteger("Settings", "HttpServerPort", 1);
  platform::MainThread main;
  console::TConsoleOptions options;
  options.programFolder = folder;
  options.hotKey = false;
  console::TFrm_Console window(options, nullptr, main);
  window.RunLoginWindow = [](console::TFrm_Login&) { return true; };
  int notices = 0;
  window.ShowNotice = [&notices](const QString&, const QString&, int) { ++notices; };
  if (!window.FormCreate()) return 1;
  window.FormShow();

  std::atomic<bool> done{false};
  std::thread core([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    const auto gap = std::chrono::microseconds(seconds * 1000000 / std::max(calls, 1));
    const std::int32_t now = static_cast<std::int32_t>(QDateTime::currentSecsSinceEpoch());
    for (int i = 0; i < calls; ++i) {
      common::TCallInfoRec rec;
      const int seat = i % seats;
      rec.callId = "ID" + std::to_string(i);
      rec.cardNumber = "K" + std::to_string(seat);
      rec.callType = static_cast<std::uint8_t>(1 + i % 5);
      rec.count = static_cast<std::int16_t>(1 + i / seats);
      rec.callText = rec.callType >= 4 ? "可乐,3.00,1\n找零：0.00元" : "";
      rec.computerName = "PC" + std::to_string(seat);
      rec.seatAddress = "10.0.0." + std::to_string(seat % 250);
      rec.callTime = now + i;
      const std::string packet = common::TPacketBuilder::MakeRec(common::MSG_CON_CALL_NEW, rec);
      if (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) break;
      std::this_thread::sleep_for(gap);
    }
    done = true;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::close(fd);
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
  QElapsedTimer total;
  total.start();
  // Every seat calls with one kind (seat % 5), so the page ends with one row per seat.
  const int expected = std::min(calls, seats);
  qint64 sentAt = -1;
  while (window.CallPage()->List()->topLevelItemCount() < expected || !done) {
    app.processEvents(QEventLoop::AllEvents, 5);
    if (done && sentAt < 0) sentAt = total.elapsed();
    if (total.elapsed() > (seconds + 60) * 1000) break;
  }
  std::printf("calls %d seats %d over %d s: rows %d of %d, notices %d, all shown %lld ms after the last send, "
              "longest main-thread stall %lld ms\n",
              calls, seats, seconds, window.CallPage()->List()->topLevelItemCount(), expected, notices,
              static_cast<long long>(total.elapsed() - std::max<qint64>(sentAt, 0)), static_cast<long long>(longest));
  core.join();
  ::close(listener);
  return 0;
}
