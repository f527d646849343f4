// A burst of calls into the console: a scripted core on a loopback socket pushes N calls from S
// seats over about T seconds (MSG_CON_CALL_NEW, every kind, merged rows), while a 5 ms timer on
// the main thread records the longest gap between its ticks: the window's longest stall.
//
//   QT_QPA_PLATFORM=offscreen build/bench/console_call_burst [calls=500] [seats=200] [seconds=3]

#include "MainThreadStallMeter.h"
#include "ScriptedCoreLink.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/TCallInfoRec.h"
#include "common/protocol/TPacketBuilder.h"
#include "console/calls/TCallPage.h"
#include "console/TFrm_Console.h"
#include "platform/MainThread.h"
#include "platform/WebEngineSetup.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  quorvan::platform::PrepareWebEngineBeforeApplication();
  QApplication app(argc, argv);
  using namespace quorvan;
  const int calls = argc > 1 ? std::atoi(argv[1]) : 500;
  const int seats = argc > 2 ? std::atoi(argv[2]) : 200;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 3;

  bench::ScriptedCoreLink link;
  if (!link.listening()) return 1;

  QTemporaryDir dir;
  const std::filesystem::path folder = dir.path().toStdString();
  platform::MainThread main;
  const console::TConsoleOptions options = link.PrepareConsole(folder);
  console::TFrm_Console window(options, nullptr, main);
  window.RunLoginWindow = [](console::TFrm_Login&) { return true; };
  int notices = 0;
  window.ShowNotice = [&notices](const QString&, const QString&, int) { ++notices; };
  if (!window.FormCreate()) return 1;
  window.FormShow();

  std::atomic<bool> done{false};
  std::thread core([&] {
    const int fd = link.Accept();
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
      if (!bench::ScriptedCoreLink::SendAll(fd, common::TPacketBuilder::MakeRec(common::MSG_CON_CALL_NEW, rec))) break;
      std::this_thread::sleep_for(gap);
    }
    done = true;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::close(fd);
  });

  bench::MainThreadStallMeter stalls;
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
              static_cast<long long>(total.elapsed() - std::max<qint64>(sentAt, 0)), static_cast<long long>(stalls.LongestMs()));
  core.join();
  return 0;
}
