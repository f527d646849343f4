// Large update archive: the real Update_Quorvan downloads a stored RAR of the given size (200 MB
// by default) from a loopback server, unpacks it over a program folder and starts the program
// again; reports the updater's wall time and peak resident memory for the two buffer sizes the
// callers use. Each run checks that the update took: exit 0, the file unpacked whole, the
// program started; a failed check makes the bench exit 1.
//   QUORVAN_BIN_DIR=build/bin build/bin/update_archive_bench [megabytes]

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/Processes.h"
#include "support/ChildProgram.h"
#include "support/StoredRarWriter.h"
#include "support/TempDir.h"
#include "support/TestFileServer.h"
#include "support/WaitFor.h"

extern char** environ;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 200;
  quorvan::test::TempDir root;
  const fs::path payload = root.path() / "payload.bin";
  {
    std::ofstream out(payload, std::ios::binary);
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (long i = 0; i < megabytes; ++i) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  const fs::path archive = root.path() / "Big.rar";
  {
    quorvan::test::StoredRarWriter rar(archive);
    rar.addFileFrom("Data/big.bin", payload);
    rar.addFile("version.txt", "next");
    if (!rar.finish()) return 1;
  }
  fs::remove(payload);
  quorvan::test::TestFileServer server;
  server.setFile("/update/Big.rar", archive);
  std::printf("archive: %.1f MB\n", static_cast<double>(fs::file_size(archive)) / 1e6);

  bool allOk = true;
  for (const char* buffer : {"102400", "1048576"}) {
    const fs::path app = root.path() / (std::string("App") + buffer);
    fs::create_directories(app / "Update");
    const fs::path updater = app / "Update" / "Update_Quorvan";
    fs::copy_file(quorvan::test::ChildProgram::BinaryPath("Update_Quorvan"), updater);
    // A real program that the updater can start again (not running before: nothing to end).
    const fs::path programPath = app / "FixtureProgram";
    fs::copy_file(QUORVAN_TARGET_FIXTURE, programPath);
    const std::string program = programPath.string();
    const std::string url = server.base() + "/update/";
    std::vector<std::string> args{updater.string(), "1", url, "Big.rar", program, program, buffer};
    std::vector<char*> argvList;
    for (auto& a : args) argvList.push_back(a.data());
    argvList.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, updater.c_str(), nullptr, nullptr, argvList.data(), environ) != 0) return 1;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const bool unpacked = fs::exists(app / "Data" / "big.bin") &&
                          fs::file_size(app / "Data" / "big.bin") == static_cast<std::uintmax_t>(megabytes) * (1 << 20);
    const bool started = quorvan::test::waitFor([&] { return fs::exists(app / "started.txt"); });
    quorvan::platform::SignalProcessesOfExecutable(programPath, SIGKILL);
    const bool ok = exitCode == 0 && unpacked && started;
    allOk = allOk && ok;
    std::printf("buffer %8s: exit %d, unpacked %s, program %s, %.2f s (includes the updater's 1 s pause), "
                "peak RSS %ld KiB%s\n",
                buffer, exitCode, unpacked ? "ok" : "WRONG", started ? "started" : "NOT STARTED", seconds,
                usage.ru_maxrss, ok ? "" : "  CHECK FAILED");
  }
  std::printf("checks: %s\n", allOk ? "all passed" : "FAILED");
  return allOk ? 0 : 1;
}
