// held-converter: a speech converter that a test can hold back. Installed as
// <program folder>/Converter/Phonarch with the real converter beside it as Phonarch.job:
//   - waits while Converter/hold exists (at most kHoldCapMs, so a test that died cannot leave
//     the voice program waiting for good);
//   - then runs Phonarch.job with the same arguments as a child and waits for it, so a process
//     under the converter's path lives until the speech file is written (an exec in place would
//     change the path the voice program watches);
//   - exits with the real converter's exit code.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kHoldCapMs = 6000;
constexpr int kHoldPollMs = 20;
constexpr const char* kHoldFile = "hold";
constexpr const char* kRealConverter = "Phonarch.job";
constexpr int kFailed = 1;

std::filesystem::path ownFolder() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path{} : self.parent_path();
}

void waitWhileHeld(const std::filesystem::path& hold) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHoldCapMs);
  std::error_code ec;
  while (std::filesystem::exists(hold, ec) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(kHoldPollMs));
}

}  // namespace

int main(int argc, char** argv) {
  const auto folder = ownFolder();
  if (folder.empty()) {
    std::fprintf(stderr, "held-converter: own folder unknown\n");
    return kFailed;
  }
  waitWhileHeld(folder / kHoldFile);

  // The real converter finds its program folder from its own path, which lies beside this one.
  std::string real = (folder / kRealConverter).string();
  std::vector<char*> args{real.data()};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("held-converter: fork");
    return kFailed;
  }
  if (child == 0) {
    ::execv(real.c_str(), args.data());
    std::perror("held-converter: exec");
    ::_exit(kFailed);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return kFailed;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : kFailed;
}
