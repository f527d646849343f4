// Floods at the console: a scripted core on a loopback socket writes M MiB of valid packets (call
// states, each dispatched and logged) and then M MiB of junk, as fast as the console reads. Reports
// the peak memory, the size of the log written and its longest line, and how long the console
// takes to end after a SIGTERM (the program's own stop-signal road) at the end of the flood.
//
//   QT_QPA_PLATFORM=offscreen build/bench/console_flood [mebibytes=40]
// Targets: no memory growth from the flood (the console with its web engine loaded peaks at about
// 140 MB with a small flood as with a large one), the log below a few MB, the end within 5 s.

#include "ScriptedCoreLink.h"
#include "common/TLog.h"
#include "common/protocol/MessageCodes.h"
#include "common/protocol/PacketBodies.h"
#include "common/protocol/TPacketBuilder.h"
#include "console/TFrm_Console.h"
#include "platform/DaemonSignals.h"
#include "platform/MainThread.h"
#include "platform/WebEngineSetup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr std::size_t kWriteBytes = 64 * 1024;

long peakRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  quorvan::platform::PrepareWebEngineBeforeApplication();
  QApplication app(argc, argv);
  using namespace quorvan;
  const std::size_t mebibytes = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 40;
  const std::size_t floodBytes = mebibytes * 1024 * 1024;

  bench::ScriptedCoreLink link;
  if (!link.listening()) return 1;

  QTemporaryDir dir;
  const std::filesystem::path folder = dir.path().toStdString();
  const console::TConsoleOptions options = link.PrepareConsole(folder);
  common::TLog log(common::TLog::kLogTypeDaily, folder, 1.0);
  log.Start();
  platform::MainThread main;
  auto window = std::make_unique<console::TFrm_Console>(options, &log, main);
  window->RunLoginWindow = [](console::TFrm_Login&) { return true; };
  window->ShowNotice = [](const QString&, const QString&, int) {};
  window->EndProgram = [] { QApplication::quit(); };
  if (!window->FormCreate()) return 1;
  window->FormShow();
  platform::DaemonSignals stopSignals;
  if (!stopSignals.install()) return 1;
  QObject::connect(&stopSignals, &platform::DaemonSignals::stopRequested, window.get(), [&] { window->Quit(); });

  std::atomic<bool> done{false};
  QElapsedTimer clock;
  clock.start();
  std::thread core([&] {
    const int fd = link.Accept();
    common::TCallStateRec state;
    state.text = "K1";
    const std::string one = common::TPacketBuilder::MakeRec(common::MSG_CON_CALL_STATE, state);
    std::string packets;
    while (packets.size() + one.size() <= kWriteBytes) packets += one;
    const std::string junk(kWriteBytes, '\x5a');
    bool ok = true;
    for (std::size_t sent = 0; ok && sent < floodBytes; sent += packets.size()) ok = bench::ScriptedCoreLink::SendAll(fd, packets);
    for (std::size_t sent = 0; ok && sent < floodBytes; sent += junk.size()) ok = bench::ScriptedCoreLink::SendAll(fd, junk);
    done = true;
    // Held open until the console has gone.
    char byte = 0;
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
    ::close(fd);
  });

  qint64 floodMs = 0;
  qint64 stopMs = 0;
  QElapsedTimer stopping;
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] { stopMs = stopping.elapsed(); });
  QTimer watch;
  watch.setInterval(50);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!done || floodMs) return;
    floodMs = clock.elapsed();
    stopping.start();
    ::raise(SIGTERM);
  });
  watch.start();
  app.exec();
  window.reset();
  const qint64 endMs = stopping.elapsed();
  log.Stop();
  link.Shutdown();
  core.join();

  std::uintmax_t logBytes = 0;
  std::size_t longest = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "Log")) {
    if (!entry.is_regular_file()) continue;
    logBytes += entry.file_size();
    std::ifstream in(entry.path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) longest = std::max(longest, line.size());
  }
  std::printf("flood of %zu MiB packets + %zu MiB junk read in %lld ms; peak memory %.1f MB; log %.2f MB, "
              "longest line %zu bytes; SIGTERM to the event loop's end %lld ms, to the window gone %lld ms\n",
              mebibytes, mebibytes, static_cast<long long>(floodMs), peakRssKiB() / 1024.0, logBytes / 1048576.0,
              longest, static_cast<long long>(stopMs), static_cast<long long>(endMs));
  return 0;
}
