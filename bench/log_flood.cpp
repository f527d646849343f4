// Log flood: four threads add heartbeat-sized lines to one TLog as fast as they can (40 MiB by
// default, the flood that once grew a program's log without bound); reports lines written and
// dropped, the peak resident memory, the log's size on disk and how long Stop takes.
//   build/bench/log_flood [megabytes]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/TLog.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 40;
  constexpr int kThreads = 4;
  const std::string text = "heartbeat from 127.0.0.1:40000, " + std::string(64, 'h');
  const long linesPerThread = megabytes * (1L << 20) / static_cast<long>(text.size()) / kThreads;
  const fs::path folder = fs::temp_directory_path() / ("log_flood_" + std::to_string(::getpid()));
  fs::create_directories(folder);

  quorvan::common::TLog log(quorvan::common::TLog::kLogTypeDaily, folder, 1.0);
  log.setDebugOutput([](std::string_view) {});
  log.Start();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (long i = 0; i < linesPerThread; ++i) log.AddLog(0, 0, "Bench.Flood", text);
    });
  }
  for (auto& th : threads) th.join();
  const auto added = std::chrono::steady_clock::now();
  log.Stop();
  const auto stopped = std::chrono::steady_clock::now();

  std::uintmax_t onDisk = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) onDisk += e.file_size();
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  using ms = std::chrono::milliseconds;
  std::printf("lines added %ld, dropped %llu, log on disk %.1f MiB, peak RSS %.1f MiB, adding %lld ms, Stop %lld ms\n",
              linesPerThread * kThreads, static_cast<unsigned long long>(log.DroppedLines()),
              static_cast<double>(onDisk) / (1 << 20), static_cast<double>(usage.ru_maxrss) / 1024,
              static_cast<long long>(std::chrono::duration_cast<ms>(added - start).count()),
              static_cast<long long>(std::chrono::duration_cast<ms>(stopped - added).count()));
  fs::remove_all(folder);
  return 0;
}
