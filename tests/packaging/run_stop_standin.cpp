// run-stop-standin: stands in for the console and the seats that `scripts/run --desktop` starts
// from the trial's program folders, so that its stop can be tested without a display.
//   - Takes any arguments.
//   - With QUORVAN_STANDIN_REPLACE=1 it first does what a self-update leaves behind: the same
//     program from its folder again, in a session of its own, no longer the script's child; the
//     first process ends.
//   - Writes its pid into <folder>/standin.pid once it takes the stop signals.
//   - At SIGTERM or SIGINT it writes the signal into <folder>/standin.stopped and ends
//     kEndDelayMs later, as a program that takes a moment to end.
//   - Ends by itself after kLifeCapMs, so a test that died leaves nothing behind for good.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace {

constexpr int kEndDelayMs = 1000;
constexpr int kLifeCapMs = 120000;
constexpr int kPollMs = 10;
constexpr const char* kReplaceVariable = "QUORVAN_STANDIN_REPLACE";

std::atomic<int> g_signal{0};

extern "C" void onSignal(int number) { g_signal.store(number); }

// Written whole under a temporary name first, so a reader never sees half of it.
void writeFile(const std::filesystem::path& file, const std::string& text) {
  const std::filesystem::path part = file.string() + ".part";
  {
    std::ofstream out(part, std::ios::trunc);
    out << text << '\n';
  }
  std::error_code ec;
  std::filesystem::rename(part, file, ec);
}

}  // namespace

int main(int, char** argv) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "run-stop-standin: own path unknown: %s\n", ec.message().c_str());
    return 1;
  }
  const char* replace = std::getenv(kReplaceVariable);
  if (replace != nullptr && std::string(replace) == "1") {
    ::unsetenv(kReplaceVariable);
    const pid_t child = ::fork();
    if (child < 0) {
      std::perror("run-stop-standin: fork");
      return 1;
    }
    if (child > 0) return 0;
    ::setsid();
    ::execv(self.c_str(), argv);
    std::perror("run-stop-standin: exec");
    _exit(1);
  }

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  const std::filesystem::path folder = self.parent_path();
  writeFile(folder / "standin.pid", std::to_string(::getpid()));

  const auto start = std::chrono::steady_clock::now();
  while (g_signal.load() == 0) {
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kLifeCapMs)) return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  writeFile(folder / "standin.stopped", std::to_string(g_signal.load()));
  std::this_thread::sleep_for(std::chrono::milliseconds(kEndDelayMs));
  return 0;
}
