// The calls a core pushes to a console the moment it connects (the last hours' calls, oldest
// first, one MSG_CON_CALL_LIST packet per send): a scripted core on a loopback socket writes N
// of them from S seats, optionally with a new call (MSG_CON_CALL_NEW) after every K of them, and
// the bench measures the time from the window's start to the call page listing every call (its
// rows and the sum of their counts as the calls give them), and the main thread's longest stall
// meanwhile (a 5 ms timer). The window is shown with the call page in view.
//
//   QT_QPA_PLATFORM=offscreen build/bin/console_call_push [calls=8000] [seats=0] [newEvery=0]
//
// seats 0: every call from a seat of its own (one row a call, the longest list); otherwise the
// calls go round the seats, each seat calling every kind in turn. The evening of a cafe:
// console_call_push 1500 100.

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
#include <QSet>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace quorvan;

common::TCallInfoRec makeCall(int i, int seats, std::int32_t time) {
  common::TCallInfoRec rec;
  const int seat = seats > 0 ? i % seats : i;
  const int round = seats > 0 ? i / seats : i;
  rec.callId = "ID" + std::to_string(i);
  rec.cardNumber = "K" + std::to_string(seat);
  rec.callType = static_cast<std::uint8_t>(1 + (seat + round) % 5);
  rec.count = static_cast<std::int16_t>(rec.callType >= 4 ? 1 + round / 5 : 1);
  // Goods orders run over several lines, as the seats write them.
  if (rec.callType == 4) rec.callText = "网速太慢了，请过来看看";
  if (rec.callType == 5) rec.callText = "可乐        3.00  1\r\n泡面        5.00  2\r\n合计：13.00元 找零：0.00元";
  rec.computerName = "PC" + std::to_string(seat);
  rec.seatAddress = "10.0." + std::to_string(seat / 250) + "." + std::to_string(seat % 250);
  rec.callTime = time;
  rec.status = i % 3 == 0 ? 1 : 0;
  return rec;
}

// The new call sent after the i-th pushed call: a seat the push named, calling now with any kind.
common::TCallInfoRec newCall(int i, int seats, std::int32_t time) {
  common::TCallInfoRec rec = makeCall(i / 2, seats, time);
  rec.callId = "NEW" + std::to_string(i);
  rec.callType = static_cast<std::uint8_t>(1 + (i / 100) % 5);
  rec.count = 1;
  rec.status = 0;
  return rec;
}

// The rows the calls make (one per seat and kind text) and the sum of their counts.
int countOf(const QTreeWidget* list) {
  int sum = 0;
  for (int i = 0; i < list->topLevelItemCount(); ++i) sum += list->topLevelItem(i)->text(console::TCallPage::kCount).toInt();
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  platform::PrepareWebEngineBeforeApplication();
  QApplication app(argc, argv);
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8000;
  const int seats = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
  const int newEvery = argc > 3 ? std::max(0, std::atoi(argv[3])) : 0;

  // The page's end state: every call counted once, one row per seat and kind text.
  QSet<QString> rowKeys;
  const std::int32_t start = static_cast<std::int32_t>(QDateTime::currentSecsSinceEpoch()) - 8 * 3600 + 60;
  int total = 0;
  for (int i = 0; i < calls; ++i) {
    const common::TCallInfoRec rec = makeCall(i, seats, start + i);
    rowKeys.insert(QString::fromStdString(rec.cardNumber) + '\n' + console::TCallPage::KindText(rec.callType));
    ++total;
    if (newEvery > 0 && (i + 1) % newEvery == 0) {
      const common::TCallInfoRec fresh = newCall(i, seats, start + 8 * 3600);
      rowKeys.insert(QString::fromStdString(fresh.cardNumber) + '\n' + console::TCallPage::KindText(fresh.callType));
      ++total;
    }
  }
  const int expectedRows = rowKeys.size();

  bench::ScriptedCoreLink link;
  if (!link.listening()) return 1;
  QTemporaryDir dir;
  platform::MainThread main;
  const console::TConsoleOptions options = link.PrepareConsole(dir.path().toStdString());
  console::TFrm_Console window(options, nullptr, main);
  window.RunLoginWindow = [](console::TFrm_Login&) { return true; };
  int notices = 0;
  window.ShowNotice = [&notices](const QString&, const QString&, int) { ++notices; };
  if (!window.FormCreate()) return 1;

  std::atomic<int> coreFd{-1};
  std::atomic<qint64> connectedAt{-1};
  std::atomic<qint64> sentAt{-1};
  QElapsedTimer clock;
  std::thread core([&] {
    const int fd = link.Accept();
    if (fd < 0) return;
    coreFd = fd;
    connectedAt = clock.elapsed();
    // The core's push: one send per call, then the new calls of the seats as they come.
    for (int i = 0; i < calls; ++i) {
      const common::TCallInfoRec rec = makeCall(i, seats, start + i);
      if (!bench::ScriptedCoreLink::SendAll(fd, common::TPacketBuilder::MakeRec(common::MSG_CON_CALL_LIST, rec))) break;
      if (newEvery > 0 && (i + 1) % newEvery == 0) {
        const common::TCallInfoRec fresh = newCall(i, seats, start + 8 * 3600);
        if (!bench::ScriptedCoreLink::SendAll(fd, common::TPacketBuilder::MakeRec(common::MSG_CON_CALL_NEW, fresh))) break;
      }
    }
    sentAt = clock.elapsed();
    // Held open until the bench is done (its shutdown ends the wait).
    char byte;
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
  });

  clock.start();
  window.FormShow();
  bench::MainThreadStallMeter stalls;
  const QTreeWidget* list = window.CallPage()->List();
  qint64 listedAt = -1;
  while (clock.elapsed() < 600000) {
    app.processEvents(QEventLoop::AllEvents, 5);
    if (list->topLevelItemCount() == expectedRows && countOf(list) == total) {
      listedAt = clock.elapsed();
      break;
    }
  }
  std::printf("calls %d seats %s new every %d: rows %d of %d, counts %d of %d, notices %d; listed %s ms after the "
              "start (connected at %lld ms, last byte sent at %lld ms), longest main-thread stall %lld ms\n",
              calls, seats > 0 ? std::to_string(seats).c_str() : "one each", newEvery, list->topLevelItemCount(),
              expectedRows, countOf(list), total, notices,
              listedAt < 0 ? "NOT" : std::to_string(listedAt).c_str(), static_cast<long long>(connectedAt.load()),
              static_cast<long long>(sentAt.load()), static_cast<long long>(stalls.LongestMs()));
  link.Shutdown();
  if (coreFd >= 0) ::shutdown(coreFd, SHUT_RDWR);
  core.join();
  if (coreFd >= 0) ::close(coreFd);
  return listedAt < 0 ? 2 : 0;
}
